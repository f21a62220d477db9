// What the compiler accepts and refuses: this file fails to build when a declaration drifts.

import assert from "node:assert/strict";
import { test } from "node:test";

import * as pelmo from "../src/index.js";

type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const same = <A, B>(value: Equal<A, B>) => value;

// Never called: only compiled.
export async function declarations(): Promise<void> {
  same<Awaited<ReturnType<typeof pelmo.getAppInfo>>, pelmo.AppInfo>(true);
  same<pelmo.CommandAnswer<"plugin:updater|check">, pelmo.UpdateMetadata | null>(true);
  same<pelmo.CommandAnswer<"plugin:deep-link|get_current">, string[] | null>(true);
  same<pelmo.CommandArgs<"plugin:process|exit">, { code: number }>(true);
  same<Awaited<ReturnType<typeof pelmo.openFileDialog<{ multiple: true }>>>, string[] | null>(true);
  same<Awaited<ReturnType<typeof pelmo.openFileDialog<{ directory: true }>>>, string | null>(true);

  await pelmo.invokeCommand("get_app_info");
  await pelmo.invokeCommand("plugin:updater|check");
  await pelmo.invokeCommand("print_receipt", { htmlContent: "<p></p>" }, { headers: { "X-A": "1" } });
  // @ts-expect-error a required argument is missing
  await pelmo.invokeCommand("print_receipt", {});
  // @ts-expect-error an argument of the wrong type
  await pelmo.invokeCommand("plugin:process|exit", { code: "3" });
  // @ts-expect-error not a command of the table
  await pelmo.invokeCommand("plugin:shell|execute");
  // @ts-expect-error not one of the programs
  await pelmo.shellOpen("https://pelmo.app", "lynx");
  // @ts-expect-error a custom button set of two labels needs two
  await pelmo.showMessage("x", { buttons: { OkCancelCustom: ["a"] } });

  const typed: number = await pelmo.invoke<number>("plugin:event|listen", {});
  void typed;
}

test("the declarations compile", () => {
  assert.equal(typeof declarations, "function");
});
