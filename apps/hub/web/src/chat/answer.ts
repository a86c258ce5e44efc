// What the chat panel shows for a command and its answer.
import type { CommandListEntry } from "../core/commands";

export interface CommandGroup {
  toolId: string;
  name: string;
  list: CommandListEntry[];
}

/** Commands grouped by tool, groups in the order of their first command. */
export function groupCommands(list: readonly CommandListEntry[], nameOf: (toolId: string) => string | undefined): CommandGroup[] {
  const groups = new Map<string, CommandGroup>();
  for (const command of list) {
    let group = groups.get(command.toolId);
    if (!group) {
      group = { toolId: command.toolId, name: nameOf(command.toolId) ?? command.toolId, list: [] };
      groups.set(command.toolId, group);
    }
    group.list.push(command);
  }
  return [...groups.values()];
}

/** Whether a command needs arguments that the panel cannot give. */
export function needsInput(command: Pick<CommandListEntry, "params">): boolean {
  return Array.isArray(command.params?.required) && command.params.required.length > 0;
}

const json = (value: unknown) => JSON.stringify(value, null, 2) ?? String(value);

/** A command's answer as a message: its text, and whether it counts as a success. */
export function answerText(answer: unknown): { ok: boolean; text: string } {
  if (answer !== null && typeof answer === "object" && "ok" in answer) {
    const result = answer as { ok: unknown; message?: unknown; data?: unknown; error?: unknown };
    if (result.ok === true) {
      if (result.message !== undefined && result.message !== null) return { ok: true, text: String(result.message) };
      if (result.data !== undefined) return { ok: true, text: json(result.data) };
      return { ok: true, text: "Done." };
    }
    return { ok: false, text: result.error !== undefined && result.error !== null ? String(result.error) : "The command failed." };
  }
  if (answer === undefined || answer === null) return { ok: true, text: "Done." };
  return { ok: true, text: json(answer) };
}
