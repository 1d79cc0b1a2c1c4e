#include "tray/qt/ErrorBoxes.h"

#include "tray/Texts.h"

#include <QMessageBox>

#include <utility>

namespace tray::qt {

TErrorBoxes::~TErrorBoxes() {
  for (const QPointer<QMessageBox>& box : std::exchange(OpenBoxes, {})) delete box.data();
}

void TErrorBoxes::Show(const std::string& message) {
  const QString text = QString::fromStdString(message);
  if (!OpenBoxes.value(text).isNull()) return;
  // No parent: the form is never shown, and a box must not hang off it.
  auto* box = new QMessageBox(QMessageBox::Critical, ErrorBoxTitle, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Shown, not executed: a nested event loop here would run libuv's loop from
  // inside one of its own callbacks.
  box->setModal(false);
  QObject::connect(box, &QDialog::finished, [this, text] { OpenBoxes.remove(text); });
  OpenBoxes.insert(text, box);
  box->show();
}

} // namespace tray::qt
