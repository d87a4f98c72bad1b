# The two commands of the README. Both install what is missing first.
.PHONY: run test build deps

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build

run: build
	@./build/kestova $(ARGS)

test: deps
	@./scripts/test-all
