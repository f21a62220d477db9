// @pelmo/desktop/testing as the web application's unit tests use it: scripted answers, the calls
// recorded, events emitted by the test, channel messages, and the program's exact refusals.

import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";

import * as pelmo from "../src/index.js";
import { PelmoStandIn } from "../src/testing.js";

// Code of the web application, as its own modules would hold it.
async function anularVenta(venta: number): Promise<boolean> {
  const answer = await pelmo.showMessage(`¿Anular la venta ${venta}?`, { kind: "warning", buttons: "OkCancel" });
  if (answer !== "Ok") return false;
  await pelmo.sendNotification({ title: "Venta anulada", body: `Venta ${venta}` });
  return true;
}

describe("the stand-in bridge", () => {
  let bridge: PelmoStandIn;
  beforeEach(() => {
    bridge = new PelmoStandIn().install();
  });
  afterEach(() => bridge.uninstall());

  test("answers what the test scripts and records every call", async () => {
    assert.equal(pelmo.isPelmo(), true);
    bridge.answer("plugin:dialog|message", ({ buttons }) => (buttons === "OkCancel" ? "Ok" : "Cancel"));
    bridge.answer("plugin:notification|notify", null);
    assert.equal(await anularVenta(42), true);
    assert.deepEqual(
      bridge.calls.map(({ command, args }) => [command, args]),
      [
        ["plugin:dialog|message", { message: "¿Anular la venta 42?", kind: "warning", buttons: "OkCancel" }],
        ["plugin:notification|notify", { options: { title: "Venta anulada", body: "Venta 42" } }],
      ],
    );
    bridge.answer("plugin:dialog|message", "Cancel");
    assert.equal(await anularVenta(43), false);
    assert.equal(bridge.callsOf("plugin:notification|notify").length, 1);
  });

  test("refuses as the program does, with its exact texts", async () => {
    // Unscripted: the permission set's refusal, as the shipped program answers the web application.
    await assert.rejects(pelmo.getAppInfo(), (error) => error === pelmo.notAllowedByAcl("get_app_info"));
    bridge.refuse("plugin:shell|open", pelmo.shellOpenRefused());
    await assert.rejects(pelmo.shellOpen("ftp://pelmo.app"), (error) => error === pelmo.shellOpenRefused());
    // A scripted table command still has its arguments checked, before the answer is asked for.
    bridge.answer("print_receipt", null);
    const untyped = pelmo.invoke as (command: string, args?: object) => Promise<unknown>;
    await assert.rejects(untyped("print_receipt", {}), (error) => error === pelmo.missingArgument("print_receipt", "htmlContent"));
    // A thrown string is the rejection.
    bridge.answer("plugin:dialog|open", () => {
      throw "the chosen path is not valid UTF-8: /tmp/\uFFFD";
    });
    await assert.rejects(pelmo.openFileDialog(), (error) => error === "the chosen path is not valid UTF-8: /tmp/\uFFFD");
    const notFound = new PelmoStandIn({ unscripted: "not-found" }).install();
    await assert.rejects(pelmo.invoke("plugin:notification|show"), (error) => error === pelmo.commandNotFound("plugin:notification|show"));
    notFound.uninstall();
  });

  test("delivers the events the test emits to the page's listeners", async () => {
    const links: string[][] = [];
    const unlisten = await pelmo.onDeepLink((urls) => links.push(urls));
    bridge.emit("deep-link://new-url", ["pelmo://venta/42"]);
    bridge.emit("otra-cosa", 1);
    assert.deepEqual(links, [["pelmo://venta/42"]]);
    assert.equal(bridge.listeners.length, 1);
    await unlisten();
    bridge.emit("deep-link://new-url", ["pelmo://venta/43"]);
    assert.deepEqual(links, [["pelmo://venta/42"]]);
    // Listening can be refused too, as the shipped program refuses it.
    bridge.refuse("plugin:event|listen");
    await assert.rejects(pelmo.onDeepLink(() => {}), (error) => error === pelmo.notAllowedByAcl("plugin:event|listen"));
  });

  test("streams channel messages the test sends", async () => {
    bridge.answer("plugin:updater|check", { rid: 1, currentVersion: "1.0.0", version: "1.1.0", date: null, body: null, rawJson: {} });
    bridge.answer("plugin:updater|download_and_install", ({ onEvent }, call) => {
      const progress = call.bridge.channel(onEvent);
      progress.send({ event: "Started", data: { contentLength: 3 } });
      progress.send({ event: "Finished" });
      return null;
    });
    const seen: string[] = [];
    await (await pelmo.checkForUpdate())!.downloadAndInstall((event) => seen.push(event.event));
    assert.deepEqual(seen, ["Started", "Finished"]);
  });

  test("uninstall puts the page back as it was", () => {
    bridge.uninstall();
    assert.equal(pelmo.isPelmo(), false);
    assert.equal((globalThis as any).__PELMO__, undefined);
    bridge.install();
  });
});
