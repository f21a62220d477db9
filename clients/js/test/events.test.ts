// Events through the bridge's listener table: listen, unlisten, once, emit and emitTo.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import * as pelmo from "../src/index.js";
import { useFakeBridge, waitUntil } from "./fake-bridge.js";

describe("events", () => {
  const fake = useFakeBridge();

  const table = () => (globalThis as any).__internal_unstable_listeners_object_id__;

  test("a listener receives what is emitted, until it stops listening", async () => {
    const received: Array<pelmo.PelmoEvent<{ total: number }>> = [];
    const unlisten = await pelmo.listen<{ total: number }>("venta:cerrada", (event) => received.push(event));

    const listenCall = fake().calls.find((call) => call.command === "plugin:event|listen")!;
    assert.deepEqual(listenCall.args.target, { kind: "Any" });
    assert.equal(typeof fake().callbacks[listenCall.args.handler], "function");

    await pelmo.emit("venta:cerrada", { total: 1250 });
    await pelmo.emit("otra", { total: 1 });
    await waitUntil(() => received.length === 1);
    assert.deepEqual(received[0], { event: "venta:cerrada", payload: { total: 1250 }, id: received[0].id });
    assert.ok(table()["venta:cerrada"][received[0].id]);

    const callbacksBefore = fake().callbackCount();
    await unlisten();
    assert.equal(fake().callbackCount(), callbacksBefore - 1);
    assert.equal(table()["venta:cerrada"][received[0].id], undefined);
    assert.equal(fake().listeners.length, 0);
    await unlisten();
    assert.equal(fake().calls.filter((call) => call.command === "plugin:event|unlisten").length, 1);

    await pelmo.emit("venta:cerrada", { total: 2 });
    assert.equal(received.length, 1);
  });

  test("emitTo reaches the listeners whose target matches", async () => {
    const got: string[] = [];
    await pelmo.listen("aviso", () => got.push("any"));
    await pelmo.listen("aviso", () => got.push("main"), { target: "main" });
    await pelmo.listen("aviso", () => got.push("window:otra"), { target: { kind: "Window", label: "otra" } });
    await pelmo.listen("aviso", () => got.push("app"), { target: { kind: "App" } });

    const cases: Array<[pelmo.PelmoEventTarget | string, string[]]> = [
      ["main", ["any", "main"]],
      // Same label, other kinds: only AnyLabel and WebviewWindow stand for every kind.
      [{ kind: "Webview", label: "otra" }, ["any"]],
      [{ kind: "AnyLabel", label: "otra" }, ["any", "window:otra"]],
      [{ kind: "WebviewWindow", label: "otra" }, ["any", "window:otra"]],
      [{ kind: "App" }, ["any", "app"]],
      [{ kind: "Any" }, ["any", "main", "window:otra", "app"]],
    ];
    for (const [target, expected] of cases) {
      got.length = 0;
      await pelmo.emitTo(target, "aviso", null);
      await waitUntil(() => got.length >= expected.length);
      assert.deepEqual(got.sort(), [...expected].sort(), JSON.stringify(target));
    }
  });

  test("once delivers one event, and stops listening", async () => {
    const received: unknown[] = [];
    await pelmo.once("turno", (event) => received.push(event.payload));
    // Two events before the stop reaches the host: the second is still not delivered.
    fake().emit("turno", 1);
    fake().emit("turno", 2);
    await waitUntil(() => fake().listeners.length === 0);
    await pelmo.emit("turno", 3);
    assert.deepEqual(received, [1]);
  });

  test("a refused listen leaves no callback behind", async () => {
    const before = fake().callbackCount();
    await assert.rejects(
      pelmo.listen("venta cerrada", () => {}),
      (error) => error === pelmo.invalidArgs("plugin:event|listen", "event", pelmo.INVALID_EVENT_NAME),
    );
    assert.equal(fake().callbackCount(), before);
  });

  test("deep-link hand-overs arrive as the list of addresses", async () => {
    const lists: string[][] = [];
    await pelmo.onDeepLink((urls) => lists.push(urls));
    fake().emit(pelmo.DEEP_LINK_EVENT, ["pelmo://open?sale=42", "pelmo://caja"]);
    fake().emit(pelmo.DEEP_LINK_EVENT, []);
    assert.deepEqual(lists, [["pelmo://open?sale=42", "pelmo://caja"], []]);
  });
});
