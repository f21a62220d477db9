// Deep links: pelmo:// addresses the system hands to the program.

import { invokeCommand } from "./commands.js";
import { listen, type ProgramEventName, type UnlistenFn } from "./events.js";

/** The event sent with the list of addresses each time the system hands some over. */
export const DEEP_LINK_EVENT = "deep-link://new-url" satisfies ProgramEventName;

/** The addresses of the last hand-over, or null when there has been none since the program started. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invokeCommand("plugin:deep-link|get_current");
}

/** Calls `handler` with the addresses of every later hand-over. */
export function onDeepLink(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen(DEEP_LINK_EVENT, (event) => handler(event.payload));
}
