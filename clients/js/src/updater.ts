// Software update: a check against the update server, the download with progress messages,
// the signature check and the installation. The program never checks by itself; after an
// installation, `restartApp()` starts the new version.

import { Channel } from "./channel.js";
import { invokeCommand } from "./commands.js";
import { Resource, type ResourceId } from "./resources.js";

/** HTTP headers as [name, value] pairs (the order is kept), or as an object. */
export type HeaderPairs = Array<[string, string]>;
export type UpdateHeaders = HeaderPairs | Record<string, string>;

export interface UpdateCheckOptions {
  /** Extra headers for the manifest request, kept for the package download. */
  headers?: UpdateHeaders;
  /** Time limit of each manifest request, in milliseconds. */
  timeout?: number;
  /** A proxy for every scheme, kept for the download. */
  proxy?: string;
  /** A custom target in place of the operating system's name, and the only platform key looked up. */
  target?: string;
  /** Offer any release whose version differs from the running one. */
  allowDowngrades?: boolean;
}

/** What "plugin:updater|check" answers when an update is offered. */
export interface UpdateMetadata {
  /** The resource id of the offered update, kept for the page until released. */
  rid: ResourceId;
  currentVersion: string;
  version: string;
  /** The release's publication time (RFC 3339), or null. */
  date: string | null;
  /** The release notes, or null. */
  body: string | null;
  /** The server's whole manifest. */
  rawJson: unknown;
}

/** The progress messages of a download, in this order. */
export type UpdateProgressEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdateDownloadOptions {
  /** Extra headers for this download only, sent after those of the check. */
  headers?: UpdateHeaders;
  /** Time limit of the whole download, in milliseconds. */
  timeout?: number;
}

/** The arguments of "plugin:updater|check". */
export interface UpdateCheckArgs {
  headers?: HeaderPairs;
  timeout?: number;
  proxy?: string;
  target?: string;
  allowDowngrades?: boolean;
}

/** The arguments of "plugin:updater|download" and "plugin:updater|download_and_install". */
export interface UpdateDownloadArgs {
  rid: ResourceId;
  onEvent: Channel<UpdateProgressEvent>;
  headers?: HeaderPairs;
  timeout?: number;
}

function headerPairs(headers: UpdateHeaders | undefined): HeaderPairs | undefined {
  if (headers === undefined || Array.isArray(headers)) return headers;
  return Object.entries(headers);
}

/** A verified package, downloaded and kept for the page until installed or released. */
export class DownloadedUpdate extends Resource {}

/** An update the server offers, kept for the page under `rid`. */
export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: unknown;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  /** Downloads and verifies the package; it is kept for `install`. */
  async download(
    onProgress?: (event: UpdateProgressEvent) => void,
    options: UpdateDownloadOptions = {},
  ): Promise<DownloadedUpdate> {
    const rid = await invokeCommand("plugin:updater|download", this.downloadArgs(onProgress, options));
    return new DownloadedUpdate(rid);
  }

  /** Installs a package `download` made; the running program goes on until restarted. */
  async install(downloaded: DownloadedUpdate | ResourceId): Promise<void> {
    const bytesRid = typeof downloaded === "number" ? downloaded : downloaded.rid;
    await invokeCommand("plugin:updater|install", { updateRid: this.rid, bytesRid });
  }

  /** Downloads, verifies and installs in one call. */
  async downloadAndInstall(
    onProgress?: (event: UpdateProgressEvent) => void,
    options: UpdateDownloadOptions = {},
  ): Promise<void> {
    await invokeCommand("plugin:updater|download_and_install", this.downloadArgs(onProgress, options));
  }

  private downloadArgs(
    onProgress: ((event: UpdateProgressEvent) => void) | undefined,
    options: UpdateDownloadOptions,
  ): UpdateDownloadArgs {
    // "Finished" is the last message a download sends.
    const onEvent = new Channel<UpdateProgressEvent>((event) => {
      onProgress?.(event);
      if (event.event === "Finished") onEvent.close();
    });
    return { rid: this.rid, onEvent, headers: headerPairs(options.headers), timeout: options.timeout };
  }
}

/** Asks the update server for a newer release: an `Update`, or null when there is none. */
export async function checkForUpdate(options: UpdateCheckOptions = {}): Promise<Update | null> {
  const metadata = await invokeCommand("plugin:updater|check", {
    headers: headerPairs(options.headers),
    timeout: options.timeout,
    proxy: options.proxy,
    target: options.target,
    allowDowngrades: options.allowDowngrades,
  });
  return metadata === null ? null : new Update(metadata);
}
