// How both tray editions run an event handler's body: a failure goes to an
// error box and the program goes on, as the application runs every event.
#pragma once

#include <exception>
#include <utility>

namespace tray {

// TErrorBoxes: anything with Show(const std::string&).
template <class TErrorBoxes, class TBody> void Handled(TErrorBoxes& errors, TBody&& body) {
  try {
    std::forward<TBody>(body)();
  } catch (const std::exception& error) {
    errors.Show(error.what());
  }
}

} // namespace tray
