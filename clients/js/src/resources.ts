// Resource ids: native objects a command keeps for the page until the page releases them.

import { invokeCommand } from "./commands.js";

/** An unsigned 32-bit number naming a native object kept for the calling page. */
export type ResourceId = number;

/** Releases a resource id ("plugin:resources|close"); an unknown id rejects with `invalidResource(rid)`. */
export async function closeResource(rid: ResourceId): Promise<void> {
  await invokeCommand("plugin:resources|close", { rid });
}

/** A native object held for the page under `rid`. */
export class Resource {
  constructor(readonly rid: ResourceId) {}

  /** Releases the object. */
  close(): Promise<void> {
    return closeResource(this.rid);
  }
}
