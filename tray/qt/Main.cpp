#include "tray/qt/Main.h"

#include "relaycore/Common.h"
#include "tray/Handled.h"
#include "tray/Texts.h"
#include "tray/qt/ErrorBoxes.h"
#include "tray/qt/Icons.h"
#include "tray/qt/TrayHostMessage.h"
#include "tray/qt/UvQtBridge.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tray::qt {

TFrmMain::TFrmMain(TUvQtBridge& bridge, TErrorBoxes& errors) : Bridge(bridge), Errors(errors) {
  setObjectName("FrmMain");
  CreateComponents();
  Handled(Errors, [this] { FormCreate(); });
  // Whatever StartAll opened before it returned or failed waits for this.
  Bridge.Kick();
}

// The icon leaves the tray before its menu goes.
TFrmMain::~TFrmMain() { delete RxTrayIcon; }

void TFrmMain::CreateComponents() {
  ImageList.Images = {QIcon(ServerItemImage()), QIcon(ShutDownItemImage())};

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  pmnuZorvikSrv = PopupMenu->addAction(ImageList.Images[0], ServerItemCaption);
  pmnuZorvikSrv->setObjectName("pmnuZorvikSrv");
  N1 = PopupMenu->addSeparator();
  N1->setObjectName("N1");
  pmnuShutDown = PopupMenu->addAction(ImageList.Images[1], ShutDownItemCaption);
  pmnuShutDown->setObjectName("pmnuShutDown");
  connect(pmnuShutDown, &QAction::triggered, this,
          [this] { Handled(Errors, [this] { pmnuShutDownClick(); }); });

  // Qt opens the context menu on a right click and ignores the other buttons,
  // which is all the icon does.
  RxTrayIcon = new QSystemTrayIcon(QIcon(ProgramIcon()), this);
  RxTrayIcon->setObjectName("RxTrayIcon");
  RxTrayIcon->setToolTip(IconHint);
  RxTrayIcon->setContextMenu(PopupMenu);
  RxTrayIcon->show();
}

void TFrmMain::FormCreate() {
  relay::ComputeIdentity();
  relay::StartAll();
  // Qt docks the icon again by itself, with its tooltip and menu, when a tray
  // host announces itself with this message; the form only needs to know it.
  TaskbarCreatedMsg = TrayHostStartedMessage();
}

void TFrmMain::pmnuShutDownClick() {
  relay::StopAll();
  Bridge.Kick();
  close();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::quit();
}

} // namespace tray::qt
