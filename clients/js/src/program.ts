// The program's own commands. Like every command, the permission set refuses them to the
// remote web application (`notAllowedByAcl`); packaged pages reach them.

import { invokeCommand } from "./commands.js";

/** What "get_app_info" answers. */
export interface AppInfo {
  /** The program's version, e.g. "1.0.0". */
  version: string;
  /** The package name, "pelmo-desktop". */
  name: string;
  /** The operating system: "linux" on Linux, "macos" on macOS. */
  platform: string;
  /** The processor architecture, e.g. "x86_64". */
  arch: string;
}

export function getAppInfo(): Promise<AppInfo> {
  return invokeCommand("get_app_info");
}

/** Prints a receipt: the HTML is placed in an 80 mm print page that the system's browser opens and prints. */
export async function printReceipt(htmlContent: string): Promise<void> {
  await invokeCommand("print_receipt", { htmlContent });
}

/**
 * Opens the cash drawer wired to the receipt printer (a deployment with silent printing): its
 * pulse goes to the printer after every receipt asked for before it. Rejects like
 * `printReceipt` when the printer cannot take it, and with `NO_CASH_DRAWER` without silent
 * printing.
 */
export async function openCashDrawer(): Promise<void> {
  await invokeCommand("open_cash_drawer");
}

/** Hands an address to the system's opener, unchecked (the shell's `shellOpen` checks its rule). */
export async function openExternalUrl(url: string): Promise<void> {
  await invokeCommand("open_external_url", { url });
}
