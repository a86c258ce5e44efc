// The page's half of the quit flow, as data: the answer to "hub://close-query" and the texts of
// the close prompt.
import type { UnsavedAnswer } from "../core/tab-status";
import { cutText } from "../lib/text";
import type { CloseTool, WebUnsavedTool } from "../native/types";

/** Document titles from tools are at most this long (as everywhere a tool's text is taken). */
export const DOCUMENT_TITLE_LIMIT = 200;

/** One entry per asked web tool, clean ones included, as `hub_close_web_unsaved` takes them. */
export function closeQueryAnswer(answers: readonly UnsavedAnswer[]): WebUnsavedTool[] {
  return answers.map((answer) => ({
    toolId: answer.toolId,
    dirty: answer.dirty,
    unknown: answer.error !== undefined && !answer.dirty,
    documents: answer.documents.map((document) => ({ title: cutText(document.title, DOCUMENT_TITLE_LIMIT) ?? "", path: null })),
  }));
}

export function closeTitle(reason: string | undefined): string {
  return reason === "update" ? "Save changes before Tessary restarts to update?" : "Save changes before closing Tessary?";
}

/** The detail line under the title, from the names of the listed tools. */
export function closeDetail(names: readonly string[]): string {
  return `${names.join(", ")} ${names.length === 1 ? "has" : "have"} unsaved work. If you don't save, your changes will be lost.`;
}

/** The line naming tools that did not answer and list no document, or null when there are none. */
export function unknownLine(tools: readonly CloseTool[], nameOf: (toolId: string) => string): string | null {
  const names = tools.filter((tool) => tool.unknown && tool.documents.length === 0).map((tool) => nameOf(tool.toolId));
  return names.length === 0 ? null : `${names.join(", ")} did not answer in time and may have unsaved work.`;
}
