// Opening web, e-mail and telephone addresses with the system, checked against the shell's rule.

import { invokeCommand } from "./commands.js";

/** The programs "open" may be asked to open with (compared without regard to letter case). */
export type ShellProgram =
  | "open"
  | "start"
  | "xdg-open"
  | "gio"
  | "gnome-open"
  | "kde-open"
  | "wslview"
  | "firefox"
  | "chrome"
  | "google chrome"
  | "chromium"
  | "safari";

/** The arguments of "plugin:shell|open". */
export interface ShellOpenArgs {
  path: string;
  with?: ShellProgram;
}

/**
 * Opens `path` with the system's default handler, or with the named program. A text the rule
 * does not accept (with the shipped rule: anything but http(s), mailto and tel addresses)
 * rejects with `shellOpenRefused()`.
 */
export async function shellOpen(path: string, openWith?: ShellProgram): Promise<void> {
  await invokeCommand("plugin:shell|open", { path, with: openWith });
}
