// The page bridge that the Pelmo program installs on every page of its main frame, and the
// one call everything else goes through.

import { NOT_IN_PELMO } from "./errors.js";

/** The payload of a call: an object of named arguments, or raw bytes (sent as a byte body). */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView | number[];

export interface InvokeOptions {
  /** Extra request headers, passed to the command. */
  headers?: HeadersInit;
}

/** The members of `window.__PELMO__` this package uses. */
export interface PelmoBridge {
  invoke(command: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback: (data: any) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

interface PelmoGlobals {
  isPelmo?: unknown;
  __PELMO__?: Partial<PelmoBridge>;
  __PELMO_EVENT_INTERNALS__?: { unregisterListener?(event: string, eventId: number): void };
}

function globals(): PelmoGlobals {
  return globalThis as PelmoGlobals;
}

/** True when the page runs inside the Pelmo program (the web application included, whose calls the
 * permission set refuses). Read anew on every call. */
export function isPelmo(): boolean {
  const scope = globals();
  const bridge = scope.__PELMO__;
  return (
    scope.isPelmo === true &&
    typeof bridge === "object" &&
    bridge !== null &&
    typeof bridge.invoke === "function" &&
    typeof bridge.transformCallback === "function" &&
    typeof bridge.unregisterCallback === "function"
  );
}

/** The bridge object; throws `NOT_IN_PELMO` (a string, like every rejection) outside Pelmo. */
export function bridge(): PelmoBridge {
  if (!isPelmo()) throw NOT_IN_PELMO;
  return globals().__PELMO__ as PelmoBridge;
}

/** Removes the page side of an event listener (its callback and its entry in the listener table). */
export function unregisterListener(event: string, eventId: number): void {
  globals().__PELMO_EVENT_INTERNALS__?.unregisterListener?.(event, eventId);
}

/**
 * Sends one call through the bridge (`invoke` in commands.ts is its typed form).
 * Resolves with the command's answer; rejects with the program's error text, a string.
 * Outside Pelmo it rejects with `NOT_IN_PELMO`.
 */
export function send<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  try {
    return bridge().invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}
