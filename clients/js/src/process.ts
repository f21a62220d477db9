// Ending and restarting the program, through its normal exit path (its clean-up runs first).

import { invokeCommand } from "./commands.js";

/** Ends the program with `code` (a signed 32-bit integer). The answer may not arrive before it ends. */
export async function exitApp(code: number): Promise<void> {
  await invokeCommand("plugin:process|exit", { code });
}

/** Ends the program and starts it again: after an installed update, the new version. */
export async function restartApp(): Promise<void> {
  await invokeCommand("plugin:process|restart");
}
