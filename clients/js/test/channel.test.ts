// Channels restore the sending order, and the updater's download streams progress through one.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import * as pelmo from "../src/index.js";
import { useFakeBridge, type StandInChannel } from "./fake-bridge.js";

describe("channels", () => {
  const fake = useFakeBridge();

  test("travels as __CHANNEL__:<id>, by toJSON and by the bridge's serialise key", async () => {
    const channel = new pelmo.Channel<number>();
    assert.equal(JSON.stringify({ onEvent: channel }), `{"onEvent":"__CHANNEL__:${channel.id}"}`);
    assert.equal((channel as any).__PELMO_TO_IPC__(), `__CHANNEL__:${channel.id}`);
    fake().answer("stream", (args) => args);
    assert.deepEqual(await pelmo.invoke("stream", { onEvent: channel }), { onEvent: `__CHANNEL__:${channel.id}` });
  });

  test("messages reach onmessage in index order, then onend, and the callback is released", () => {
    const channel = new pelmo.Channel<string>();
    const got: string[] = [];
    let ended = 0;
    channel.onmessage = (message) => got.push(message);
    channel.onend = () => {
      ended += 1;
      assert.deepEqual(got, ["a", "b", "c", "d"]);
    };
    const host = fake().channel(channel.toJSON());
    const sent = [host.post("a"), host.post("b"), host.post("c"), host.post("d"), host.postEnd()];

    // Fetched messages may overtake inline ones; the end may come before a late message.
    for (const index of [2, 0, 4, 0, 3]) host.deliver(sent[index]);
    assert.deepEqual(got, ["a"]);
    assert.equal(ended, 0);
    host.deliver(sent[1]);
    assert.deepEqual(got, ["a", "b", "c", "d"]);
    assert.equal(ended, 1);
    assert.equal(fake().callbacks[channel.id], undefined);
    host.deliver(sent[3]);
    assert.equal(fake().warnings.length, 1);
  });

  test("close stops delivery", () => {
    const got: number[] = [];
    const channel = new pelmo.Channel<number>((n) => got.push(n));
    const host = fake().channel(channel.toJSON());
    host.send(1);
    channel.close();
    host.send(2);
    assert.deepEqual(got, [1]);
  });
});

describe("updates", () => {
  const fake = useFakeBridge();

  const metadata: pelmo.UpdateMetadata = {
    rid: 11,
    currentVersion: "1.0.0",
    version: "1.2.0",
    date: "2026-12-18T10:00:00Z",
    body: "Mejoras",
    rawJson: { version: "v1.2.0" },
  };

  // The program's progress messages, with the last two arriving out of order.
  function streamProgress(channel: StandInChannel): void {
    const started = channel.post({ event: "Started", data: { contentLength: 6 } });
    const first = channel.post({ event: "Progress", data: { chunkLength: 4 } });
    const second = channel.post({ event: "Progress", data: { chunkLength: 2 } });
    const finished = channel.post({ event: "Finished" });
    for (const delivery of [started, first, finished, second]) channel.deliver(delivery);
  }

  test("check, download with progress, install, release", async () => {
    fake().answer("plugin:updater|check", () => metadata);
    const update = await pelmo.checkForUpdate();
    assert.ok(update instanceof pelmo.Update);
    assert.equal(update.rid, 11);
    assert.deepEqual(
      [update.currentVersion, update.version, update.date, update.body, update.rawJson],
      ["1.0.0", "1.2.0", "2026-12-18T10:00:00Z", "Mejoras", { version: "v1.2.0" }],
    );

    fake().answer("plugin:updater|download", (args, call) => {
      assert.equal(args.rid, 11);
      assert.deepEqual(args.headers, [["Authorization", "Bearer t"]]);
      streamProgress(call.bridge.channel(args.onEvent));
      return 12;
    });
    const progress: pelmo.UpdateProgressEvent[] = [];
    const callbacks = fake().callbackCount();
    const downloaded = await update.download((event) => progress.push(event), { headers: [["Authorization", "Bearer t"]] });
    assert.ok(downloaded instanceof pelmo.DownloadedUpdate);
    assert.equal(downloaded.rid, 12);
    assert.deepEqual(progress, [
      { event: "Started", data: { contentLength: 6 } },
      { event: "Progress", data: { chunkLength: 4 } },
      { event: "Progress", data: { chunkLength: 2 } },
      { event: "Finished" },
    ]);
    // "Finished" is the last message: the channel's callback is released.
    assert.equal(fake().callbackCount(), callbacks);

    fake().answer("plugin:updater|install", (args) => assert.deepEqual(args, { updateRid: 11, bytesRid: 12 }));
    await update.install(downloaded);
    fake().answer("plugin:resources|close", (args) => {
      if (args.rid !== 11) throw pelmo.invalidResource(args.rid);
    });
    await update.close();
    await assert.rejects(downloaded.close(), (error) => error === "The resource id 12 is invalid.");
  });

  test("no update is null; a failed download rejects with the program's text", async () => {
    fake().answer("plugin:updater|check", () => null);
    assert.equal(await pelmo.checkForUpdate(), null);

    fake().answer("plugin:updater|check", () => metadata);
    fake().answer("plugin:updater|download_and_install", (args, call) => {
      streamProgress(call.bridge.channel(args.onEvent));
      throw pelmo.SIGNATURE_INVALID_ENCODING;
    });
    const update = (await pelmo.checkForUpdate())!;
    const progress: string[] = [];
    await assert.rejects(
      update.downloadAndInstall((event) => progress.push(event.event)),
      (error) => error === pelmo.SIGNATURE_INVALID_ENCODING,
    );
    assert.deepEqual(progress, ["Started", "Progress", "Progress", "Finished"]);
  });
});
