#include "framework/core/window_open_script.h"

namespace framework::detail {

QString window_open_script() {
    // What the replacement uses is taken before any script of the page can
    // change it. A window whose top is not this page's top is another
    // top-level window: one that will never open.
    return QStringLiteral(R"JS((() => {
  const own = window;
  const open = own.open;
  const apply = Reflect.apply;
  own.open = {
    open(...args) {
      const opened = apply(open, own, args);
      return opened && opened.top !== own.top ? null : opened;
    },
  }.open;
})();)JS");
}

}  // namespace framework::detail
