// The path service's page data.
Object.defineProperty(window.__PELMO__.plugins, 'path', {
  value: Object.freeze({ sep: __PELMO_TEMPLATE_PATH_SEP__, delimiter: __PELMO_TEMPLATE_PATH_DELIMITER__ }),
  enumerable: true,
  writable: false,
  configurable: false,
});
