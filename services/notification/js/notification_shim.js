// window.Notification routed to "plugin:notification|notify", with the permission asked of the
// service. The options object a page passes gains its title and is frozen.
(function () {
  var permissionSettable = false;
  var permissionValue = 'default';

  function setNotificationPermission(value) {
    permissionSettable = true;
    window.Notification.permission = value;
    permissionSettable = false;
  }

  function isPermissionGranted() {
    if (window.Notification.permission !== 'default' || __TEMPLATE_windows__) {
      return Promise.resolve(window.Notification.permission === 'granted');
    }
    return window.__PELMO__.invoke('plugin:notification|is_permission_granted');
  }

  async function requestPermission() {
    var permission = await window.__PELMO__.invoke('plugin:notification|request_permission');
    setNotificationPermission(
      permission === 'prompt' || permission === 'prompt-with-rationale' ? 'default' : permission);
    return permission;
  }

  function sendNotification(options) {
    if (typeof options === 'object') Object.freeze(options);
    window.__PELMO__.invoke('plugin:notification|notify', { options: options }).catch(function () {});
  }

  window.Notification = function (title, options) {
    var notificationOptions = options || {};
    notificationOptions.title = title;
    sendNotification(notificationOptions);
  };
  window.Notification.requestPermission = requestPermission;
  Object.defineProperty(window.Notification, 'permission', {
    enumerable: true,
    get: function () {
      checkPermission();
      return permissionValue;
    },
    set: function (value) {
      if (!permissionSettable) throw new Error('Readonly property');
      permissionValue = value;
    },
  });

  // Asked the first time the page reads the permission, and only on a page the permission set
  // lets ask (a script installed there alone marks it): a page that may not ask makes no call
  // it did not mean, and its permission stays 'default'.
  var permissionChecked = false;
  function checkPermission() {
    if (permissionChecked || !window.Notification[Symbol.for('pelmo:notification-may-ask')]) return;
    permissionChecked = true;
    isPermissionGranted().then(function (response) {
      if (response === null) setNotificationPermission('default');
      else setNotificationPermission(response ? 'granted' : 'denied');
    }, function () {});
  }
})();
