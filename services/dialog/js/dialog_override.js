// window.alert and window.confirm shown as the program's own message boxes, through
// "plugin:dialog|message". Installed only on pages that may call it.
(function () {
  function text(args) {
    return args.length === 0 ? '' : String(args[0]);
  }
  window.alert = function () {
    window.__PELMO__.invoke('plugin:dialog|message', { message: text(arguments) }).catch(function () {});
  };
  window.confirm = async function () {
    var answer = await window.__PELMO__.invoke('plugin:dialog|message', { message: text(arguments), buttons: 'OkCancel' });
    return answer === 'Ok';
  };
})();
