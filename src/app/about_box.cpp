/*
 * Builds the program's About dialog: a large bold program name, the version taken from the
 * build-time VARNOSK_VERSION macro, a one-line description and an OK button that accepts the
 * dialog. VarnoskVersion is also what the application set-up gives Qt as the application version.
 */
#include "app/about_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QString VarnoskVersion() { return QStringLiteral(VARNOSK_VERSION); }

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("关于软件"));
  auto* col = new QVBoxLayout(this);
  auto* name = new QLabel("Varnosk", this);
  QFont big = name->font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  name->setFont(big);
  name->setAlignment(Qt::AlignCenter);
  auto* version = new QLabel(tr("版本 ") + VarnoskVersion(), this);
  // The object name lets the version label be looked up with findChild.
  version->setObjectName("version");
  version->setAlignment(Qt::AlignCenter);
  auto* what = new QLabel(tr("音频、视频批量格式转换"), this);
  what->setAlignment(Qt::AlignCenter);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  col->addWidget(name);
  col->addWidget(version);
  col->addWidget(what);
  col->addWidget(buttons);
  // The size hint is grown to at least 300 by 160: a hint of 250 by 180 gives 300 by 180. A fixed
  // size also keeps the dialog from being resized.
  setFixedSize(sizeHint().expandedTo(QSize(300, 160)));
}
