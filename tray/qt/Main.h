// The tray program's one form: never shown, it holds the tray icon with its
// menu and starts and stops the relay node.
#pragma once

#include <QIcon>
#include <QWidget>

#include <array>
#include <cstdint>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tray::qt {

class TErrorBoxes;
class TUvQtBridge;

// The menu's images, 16x16, by index.
struct TImageList {
  std::array<QIcon, 2> Images;
};

class TFrmMain : public QWidget {
public:
  // Shows the tray icon as soon as its components exist, then runs FormCreate;
  // a failure there goes to an error box and the form is still made.
  TFrmMain(TUvQtBridge& bridge, TErrorBoxes& errors);
  ~TFrmMain() override;
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Components, as they are known from the form's description; the form owns
  // them, as their Qt parent.
  TImageList ImageList;
  QMenu* PopupMenu = nullptr;
  QAction* pmnuZorvikSrv = nullptr;
  QAction* N1 = nullptr;
  QAction* pmnuShutDown = nullptr;
  QSystemTrayIcon* RxTrayIcon = nullptr;

  // The identifier of the message a tray host sends when it starts anew; 0
  // until FormCreate has set it.
  std::uint32_t TaskbarCreatedMsg = 0;

  void FormCreate();
  void pmnuShutDownClick();

protected:
  // Closing the form ends the program.
  void closeEvent(QCloseEvent* event) override;

private:
  void CreateComponents();

  TUvQtBridge& Bridge;
  TErrorBoxes& Errors;
};

} // namespace tray::qt
