declare module '@plantuml/core' {
  export function renderToString(lines: string[], onSuccess: (svg: string) => void, onError: (message?: unknown) => void): void;
  export function render(lines: string[], targetId: string, options?: { dark?: boolean }): void;
}
