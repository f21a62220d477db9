// Calls through the typed functions: what each sends, what it answers, and the one rejection
// outside Pelmo.

import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import * as pelmo from "../src/index.js";
import { PelmoStandIn, useFakeBridge } from "./fake-bridge.js";

describe("outside Pelmo", () => {
  const calls: Array<[string, () => Promise<unknown>]> = [
    ["invoke", () => pelmo.invoke("get_app_info")],
    ["invokeCommand", () => pelmo.invokeCommand("plugin:process|restart")],
    ["getAppInfo", () => pelmo.getAppInfo()],
    ["printReceipt", () => pelmo.printReceipt("<p>x</p>")],
    ["openCashDrawer", () => pelmo.openCashDrawer()],
    ["openExternalUrl", () => pelmo.openExternalUrl("https://pelmo.app")],
    ["listen", () => pelmo.listen("ventas", () => {})],
    ["once", () => pelmo.once("ventas", () => {})],
    ["emit", () => pelmo.emit("ventas", 1)],
    ["emitTo", () => pelmo.emitTo("main", "ventas")],
    ["closeResource", () => pelmo.closeResource(1)],
    ["checkForUpdate", () => pelmo.checkForUpdate()],
    ["Update.download", () => new pelmo.Update({ rid: 1, currentVersion: "1.0.0", version: "1.1.0", date: null, body: null, rawJson: {} }).download()],
    ["exitApp", () => pelmo.exitApp(0)],
    ["restartApp", () => pelmo.restartApp()],
    ["shellOpen", () => pelmo.shellOpen("https://pelmo.app")],
    ["showMessage", () => pelmo.showMessage("hola")],
    ["openFileDialog", () => pelmo.openFileDialog()],
    ["saveFileDialog", () => pelmo.saveFileDialog()],
    ["sendNotification", () => pelmo.sendNotification("Venta")],
    ["requestNotificationPermission", () => pelmo.requestNotificationPermission()],
    ["isNotificationPermissionGranted", () => pelmo.isNotificationPermissionGranted()],
    ["getCurrentDeepLinks", () => pelmo.getCurrentDeepLinks()],
    ["onDeepLink", () => pelmo.onDeepLink(() => {})],
  ];

  const pages: Array<[string, () => void]> = [
    ["no globals", () => {}],
    // A page that defines the flag itself, or a bridge object without its members.
    ["the flag alone", () => ((globalThis as any).isPelmo = true)],
    ["an empty bridge object", () => Object.assign(globalThis as any, { isPelmo: true, __PELMO__: { plugins: {} } })],
  ];

  afterEach(() => PelmoStandIn.removeGlobals());

  for (const [page, setUp] of pages) {
    test(`every call rejects with NOT_IN_PELMO (${page})`, async () => {
      setUp();
      assert.equal(pelmo.isPelmo(), false);
      for (const [name, call] of calls) {
        let promise: Promise<unknown> | undefined;
        assert.doesNotThrow(() => {
          promise = call();
        }, name);
        await assert.rejects(promise!, (error) => error === pelmo.NOT_IN_PELMO, name);
      }
    });
  }

  test("a channel can be made, and is registered only when sent", () => {
    const channel = new pelmo.Channel(() => {});
    assert.throws(() => channel.id, (error) => error === pelmo.NOT_IN_PELMO);
    assert.doesNotThrow(() => channel.close());
  });
});

describe("inside Pelmo", () => {
  const fake = useFakeBridge();

  test("isPelmo, and invoke passes the command, arguments and options through", async () => {
    assert.equal(pelmo.isPelmo(), true);
    fake().answer("get_app_info", () => ({ version: "1.0.0", name: "pelmo-desktop", platform: "linux", arch: "x86_64" }));
    const info = await pelmo.getAppInfo();
    assert.deepEqual(info, { version: "1.0.0", name: "pelmo-desktop", platform: "linux", arch: "x86_64" });

    fake().answer("x", (args, call) => ({ args, options: call.options }));
    const echoed = await pelmo.invoke("x", { a: [1, 2] }, { headers: { "X-Caja": "3" } });
    assert.deepEqual(echoed, { args: { a: [1, 2] }, options: { headers: { "X-Caja": "3" } } });
    // An omitted payload reaches the command as the empty object.
    assert.deepEqual(await pelmo.invoke("x"), { args: {}, options: undefined });
  });

  test("rejections are the program's strings, comparable with the exported texts", async () => {
    fake().answer("get_app_info", () => {
      throw pelmo.notAllowedByAcl("get_app_info");
    });
    await assert.rejects(pelmo.getAppInfo(), (error) => error === "Command get_app_info not allowed by ACL");
    await assert.rejects(pelmo.getAppInfo(), (error) => pelmo.isNotAllowedByAcl(error));

    await assert.rejects(pelmo.invoke("plugin:notification|show"), (error) => error === pelmo.commandNotFound("plugin:notification|show"));
    await assert.rejects(pelmo.invoke("plugin:x"), (error) => error === "Command  not found");
    await assert.rejects(pelmo.invoke("get_app_info "), (error) => error === pelmo.commandNotFound("get_app_info "));
    await assert.rejects(pelmo.invoke("nada"), (error) => pelmo.isCommandNotFound(error));

    fake().answer("print_receipt", (args) => {
      if (!("htmlContent" in args)) throw pelmo.missingArgument("print_receipt", "htmlContent");
    });
    // As page code without the types would call it.
    const untyped = pelmo.invoke as (command: string) => Promise<unknown>;
    await assert.rejects(
      untyped("print_receipt"),
      (error) =>
        error ===
        "invalid args `htmlContent` for command `print_receipt`: command print_receipt missing required key htmlContent",
    );
    assert.equal(
      pelmo.missingArgument("plugin:updater|install", "bytesRid"),
      "invalid args `bytesRid` for command `install`: command install missing required key bytesRid",
    );
    assert.equal(pelmo.invalidResource(7), "The resource id 7 is invalid.");
    assert.equal(
      pelmo.shellOpenRefused(),
      "Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+",
    );
    assert.equal(pelmo.isDownloadStatusError("`Download request failed with status: 404 Not Found`"), true);
    assert.equal(pelmo.mayStillPrint('printing on the printer "caja" did not finish in time: the receipt may still print'), true);
    assert.equal(pelmo.mayStillPrint('opening the cash drawer on the printer "caja" did not finish in time: the drawer may still open'), true);
    assert.equal(pelmo.mayStillPrint('printing on the printer "caja" did not finish in time'), false);
    assert.equal(pelmo.mayStillPrint(undefined), false);
  });

  // Each typed function with every argument it can send, and what reaches the program.
  const typedCalls: Array<[string, () => Promise<unknown>, string, object]> = [
    ["getAppInfo", () => pelmo.getAppInfo(), "get_app_info", {}],
    ["printReceipt", () => pelmo.printReceipt("<p>Total</p>"), "print_receipt", { htmlContent: "<p>Total</p>" }],
    ["openCashDrawer", () => pelmo.openCashDrawer(), "open_cash_drawer", {}],
    ["openExternalUrl", () => pelmo.openExternalUrl("tel:123"), "open_external_url", { url: "tel:123" }],
    ["emit", () => pelmo.emit("ventas", { n: 1 }), "plugin:event|emit", { event: "ventas", payload: { n: 1 } }],
    [
      "emitTo",
      () => pelmo.emitTo({ kind: "Window", label: "main" }, "ventas", 2),
      "plugin:event|emit_to",
      { target: { kind: "Window", label: "main" }, event: "ventas", payload: 2 },
    ],
    ["closeResource", () => pelmo.closeResource(9), "plugin:resources|close", { rid: 9 }],
    [
      "checkForUpdate",
      () =>
        pelmo.checkForUpdate({ headers: { "X-Tienda": "4" }, timeout: 500, proxy: "http://proxy:8080", target: "linux", allowDowngrades: true }),
      "plugin:updater|check",
      { headers: [["X-Tienda", "4"]], timeout: 500, proxy: "http://proxy:8080", target: "linux", allowDowngrades: true },
    ],
    ["exitApp", () => pelmo.exitApp(3), "plugin:process|exit", { code: 3 }],
    ["restartApp", () => pelmo.restartApp(), "plugin:process|restart", {}],
    ["shellOpen", () => pelmo.shellOpen("https://pelmo.app", "firefox"), "plugin:shell|open", { path: "https://pelmo.app", with: "firefox" }],
    [
      "showMessage",
      () => pelmo.showMessage("¿Anular la venta?", { title: "Caja", kind: "warning", buttons: { OkCancelCustom: ["Anular", "Volver"] } }),
      "plugin:dialog|message",
      { message: "¿Anular la venta?", title: "Caja", kind: "warning", buttons: { OkCancelCustom: ["Anular", "Volver"] } },
    ],
    [
      "openFileDialog",
      () => pelmo.openFileDialog({ multiple: true, filters: [{ name: "PDF", extensions: ["pdf"] }] }),
      "plugin:dialog|open",
      { options: { multiple: true, filters: [{ name: "PDF", extensions: ["pdf"] }] } },
    ],
    ["saveFileDialog", () => pelmo.saveFileDialog({ defaultPath: "/tmp/cierre.csv" }), "plugin:dialog|save", { options: { defaultPath: "/tmp/cierre.csv" } }],
    ["sendNotification", () => pelmo.sendNotification({ title: "Venta", body: "12,50 €" }), "plugin:notification|notify", { options: { title: "Venta", body: "12,50 €" } }],
    ["requestNotificationPermission", () => pelmo.requestNotificationPermission(), "plugin:notification|request_permission", {}],
    ["isNotificationPermissionGranted", () => pelmo.isNotificationPermissionGranted(), "plugin:notification|is_permission_granted", {}],
    ["getCurrentDeepLinks", () => pelmo.getCurrentDeepLinks(), "plugin:deep-link|get_current", {}],
  ];

  test("every typed function sends its command with the table's argument keys", async () => {
    for (const command of Object.keys(pelmo.COMMANDS)) fake().answer(command, () => null);
    for (const [name, call, command, args] of typedCalls) {
      fake().calls.length = 0;
      await call();
      assert.equal(fake().calls.length, 1, name);
      assert.equal(fake().calls[0].command, command, name);
      assert.deepEqual(fake().calls[0].args, args, name);

      const keys = pelmo.COMMANDS[command as pelmo.CommandId].args;
      const names = keys.map((key) => key.replace(/\?$/, ""));
      for (const sent of Object.keys(fake().calls[0].args)) assert.ok(names.includes(sent), `${name} sends ${sent}`);
      for (const key of keys.filter((key) => !key.endsWith("?"))) assert.ok(key in fake().calls[0].args, `${name} needs ${key}`);
    }
  });

  test("the command table names every command the typed functions call", async () => {
    for (const command of Object.keys(pelmo.COMMANDS)) fake().answer(command, () => null);
    fake().answer("plugin:updater|download", () => 2);
    const update = new pelmo.Update({ rid: 1, currentVersion: "1.0.0", version: "1.1.0", date: null, body: null, rawJson: {} });
    for (const [, call] of typedCalls) await call();
    await update.download();
    await update.install(2);
    await update.downloadAndInstall();
    const unlisten = await pelmo.listen("ventas", () => {});
    await unlisten();
    const named = new Set(fake().calls.map((call) => call.command));
    assert.deepEqual([...named].sort(), Object.keys(pelmo.COMMANDS).sort());
    for (const id of Object.keys(pelmo.COMMANDS)) assert.match(id, /^(plugin:[a-z-]+\|[a-z_]+|[a-z_]+)$/);
  });
});
