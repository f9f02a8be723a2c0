#pragma once
// The script that defines the page API in every main-frame document.

#include <QString>

namespace framework::detail {

// qwebchannel.js and the page API in one function expression, so that nothing
// but window.__ZORVIK__ becomes global.
QString page_api_script();

}  // namespace framework::detail
