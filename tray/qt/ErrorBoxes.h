// The program's error boxes: one box per failure, shown without blocking the
// event loop, so the relay goes on while it is open. A message that is already
// on screen does not open a second box: a failure that repeats at every timer
// tick would otherwise stack up boxes.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include <string>

class QMessageBox;

namespace tray::qt {

class TErrorBoxes {
public:
  TErrorBoxes() = default;
  // Closes the boxes still open.
  ~TErrorBoxes();
  TErrorBoxes(const TErrorBoxes&) = delete;
  TErrorBoxes& operator=(const TErrorBoxes&) = delete;

  void Show(const std::string& message);

private:
  QHash<QString, QPointer<QMessageBox>> OpenBoxes;
};

} // namespace tray::qt
