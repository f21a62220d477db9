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

  // The raw invoke is typed for the table's commands, and open for any other name.
  const answer = pelmo.invoke("plugin:dialog|message", { message: "¿Anular?", buttons: "OkCancel" });
  same<typeof answer, Promise<pelmo.MessageAnswer>>(true);
  const links = pelmo.invoke("plugin:deep-link|get_current");
  same<typeof links, Promise<string[] | null>>(true);
  const other = pelmo.invoke("plugin:caja|abrir", { cajon: 1 });
  same<typeof other, Promise<unknown>>(true);
  // @ts-expect-error a required argument of a table command is missing
  await pelmo.invoke("print_receipt");
  // @ts-expect-error an argument of the wrong type
  await pelmo.invoke("plugin:dialog|message", { message: 3 });
  // @ts-expect-error the answer of a table command is its own
  const wrong: number = await pelmo.invoke("get_app_info");
  void wrong;

  // The program's own events have their payload types; other names take the caller's.
  await pelmo.listen("deep-link://new-url", (event) => {
    same<typeof event.payload, string[]>(true);
  });
  await pelmo.once("deep-link://new-url", (event) => event.payload.map((link) => link.toUpperCase()));
  // @ts-expect-error the deep-link payload is a list of strings
  await pelmo.listen("deep-link://new-url", (event: pelmo.PelmoEvent<number>) => event.payload + 1);
  await pelmo.listen<{ total: number }>("venta:cerrada", (event) => event.payload.total);
  await pelmo.emit("deep-link://new-url", ["pelmo://venta/42"]);
  // @ts-expect-error the payload of a program event has its type
  await pelmo.emit("deep-link://new-url", 42);
  await pelmo.emitTo("main", "venta:cerrada", { total: 1 });
}

test("the declarations compile", () => {
  assert.equal(typeof declarations, "function");
});
