// The texts the program rejects calls with, for callers that compare them. Every rejection
// of a call made through this package is a string: the program's own text, or
// `NOT_IN_PELMO` when the page does not run inside Pelmo.

/** The rejection of every call when the page does not run inside the Pelmo program. */
export const NOT_IN_PELMO = "Pelmo desktop bridge not available: this page is not running inside the Pelmo program";

const SERVICE_PREFIX = "plugin:";

/** The name the program puts in "not found" and argument texts: the part after `|` for a service command. */
export function commandName(command: string): string {
  if (!command.startsWith(SERVICE_PREFIX)) return command;
  const bar = command.indexOf("|");
  return bar < 0 ? "" : command.slice(bar + 1);
}

/** The refusal of the permission set, e.g. "Command get_app_info not allowed by ACL" for the web application. */
export function notAllowedByAcl(command: string): string {
  return `Command ${command} not allowed by ACL`;
}

/** The rejection of a command no service or program implements: "Command show not found" for "plugin:notification|show". */
export function commandNotFound(command: string): string {
  return `Command ${commandName(command)} not found`;
}

/** The rejection of a resource id that names nothing (released, or another page's). */
export function invalidResource(rid: number): string {
  return `The resource id ${rid} is invalid.`;
}

/** An argument error: "invalid args `key` for command `name`: " and the cause. */
export function invalidArgs(command: string, key: string, cause: string): string {
  return `invalid args \`${key}\` for command \`${commandName(command)}\`: ${cause}`;
}

/** The argument error of a required argument left out. */
export function missingArgument(command: string, key: string): string {
  const name = commandName(command);
  return invalidArgs(command, key, `command ${name} missing required key ${key}`);
}

/** True for a refusal by the permission set, of any command. */
export function isNotAllowedByAcl(error: unknown): boolean {
  return typeof error === "string" && error.startsWith("Command ") && error.endsWith(" not allowed by ACL");
}

/** True for the rejection of an unknown command, of any name. */
export function isCommandNotFound(error: unknown): boolean {
  return typeof error === "string" && error.startsWith("Command ") && error.endsWith(" not found");
}

/** The cause of an argument error for an event name with other characters. */
export const INVALID_EVENT_NAME = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
/** Causes of an argument error for a channel argument. */
export const INVALID_CHANNEL_STRING = "invalid channel string";
export const INVALID_CHANNEL_ID = "invalid channel ID";

/** "open_cash_drawer" in a deployment without silent printing. */
export const NO_CASH_DRAWER = "the cash drawer is not available: silent printing is off";

/**
 * True for a printing time-out after which the receipt may still print (or the drawer still
 * open): the job reached the printer, so tell the cashier to look rather than print it again.
 * Other time-outs ("... did not finish in time" alone) never print.
 */
export function mayStillPrint(error: unknown): boolean {
  return typeof error === "string" && (error.endsWith(": the receipt may still print") || error.endsWith(": the drawer may still open"));
}

/** Update check. */
export const UPDATER_NO_ENDPOINTS = "Updater does not have any endpoints set.";
export const UPDATER_NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";
export const UPDATER_EXTRACT_PATH_UNKNOWN = "Failed to determine updater package extract path.";
export const UPDATER_DATE_FORMAT = "Failed to format date";
export const UPDATER_INVALID_HEADER_NAME = "invalid HTTP header name";
export const UPDATER_INVALID_HEADER_VALUE = "failed to parse header value";

/** Update download and verification. A build without an update key answers every download with
 * `SIGNATURE_INVALID_ENCODING`. */
export const SIGNATURE_INVALID_ENCODING = "Invalid encoding in minisign data";
export const SIGNATURE_UNSUPPORTED_ALGORITHM = "This signature algorithm is not supported by this implementation";
export const SIGNATURE_OTHER_KEY = "The signature was created with a different key than the one provided";
export const SIGNATURE_VERIFICATION_FAILED = "The signature verification failed";

/** True for a download answered with an HTTP status outside 200 to 299, e.g. "`Download request failed with status: 404 Not Found`". */
export function isDownloadStatusError(error: unknown): boolean {
  return typeof error === "string" && error.startsWith("`Download request failed with status: ");
}

/** Installation on macOS: the person asked for an administrator password cancelled, or the privileged move failed. */
export const UPDATE_MOVE_FAILED = "Failed to move the new app into place";

/** Installation through the install helper (a Debian package, or a bundle folder closed to its user): the
 * administrator refused it or the password prompt was cancelled, or the system could not ask. */
export const UPDATE_NOT_AUTHORISED =
  "Installing the update was not authorised: the administrator refused it or the password prompt was cancelled";
export const UPDATE_CANNOT_AUTHORISE = "Installing the update was not authorised: the system could not ask for permission";

/** True for the install helper's own refusal, which follows this prefix with its reason (an older or the same
 * version, dependencies the system lacks, dpkg's failure, ...). */
export function isUpdateHelperRefusal(error: unknown): boolean {
  return typeof error === "string" && error.startsWith("The install helper did not install the update: ");
}

/** The downloaded package is another version than the update server announced; nothing was installed. */
export function updateVersionMismatch(packaged: string, announced: string): string {
  return `The downloaded package is version ${packaged}, not the ${announced} the update server announced`;
}

/** The rule the shell's open command checks every text against, in the shipped configuration. */
export const SHELL_DEFAULT_OPEN_RULE = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

/** The shell's refusal of a text its rule does not accept; `rule` defaults to the shipped one. */
export function shellOpenRefused(rule: string = SHELL_DEFAULT_OPEN_RULE): string {
  return `Scoped command argument at position 0 was found, but failed regex validation ${rule}`;
}

/** The shell's refusal when the launcher could not start or failed: this prefix and the system's description. */
export const SHELL_IO_ERROR_PREFIX = "Scoped shell IO error: ";
