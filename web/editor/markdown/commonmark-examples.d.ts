declare module 'commonmark-spec' {
  /** One reference example of CommonMark: its Markdown and the HTML it must give. */
  export interface CommonMarkExample {
    markdown: string;
    html: string;
    section: string;
    number: number;
  }
  export const tests: CommonMarkExample[];
  export const text: string;
}
