// The package's own tests run against its public stand-in of the page bridge
// (@pelmo/desktop/testing, src/testing.ts), as the web application's tests do; here a fresh one
// is installed around each test, answering unscripted commands as a program without them.

import { afterEach, beforeEach } from "node:test";

import { PelmoStandIn } from "../src/testing.js";

export { PelmoStandIn, type StandInChannel } from "../src/testing.js";

/** Waits until `done()` holds, with a deadline. */
export async function waitUntil(done: () => boolean, timeoutMs = 2000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error("condition not met in time");
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/** A fresh stand-in installed before each test of the suite and removed after it. */
export function useFakeBridge(): () => PelmoStandIn {
  let standIn: PelmoStandIn | undefined;
  beforeEach(() => {
    standIn = new PelmoStandIn({ unscripted: "not-found" }).install();
  });
  afterEach(() => standIn?.uninstall());
  return () => standIn!;
}
