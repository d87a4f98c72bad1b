# The commands of the README. Each installs what is missing first.
.PHONY: run test bench build deps install uninstall

# Where `make install` puts Kestova; DESTDIR stages it under another root (packaging, tests).
PREFIX ?= /usr/local
DESTDIR ?=

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build

run: build
	@./build/kestova $(ARGS)

test: deps
	@./scripts/test-all

bench: deps
	@./scripts/bench $(ARGS)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

uninstall:
	@cmake -DPREFIX="$(PREFIX)" -DDESTDIR="$(DESTDIR)" -P cmake/Uninstall.cmake
