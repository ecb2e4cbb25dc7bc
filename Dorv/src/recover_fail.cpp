/*
 * Shows a fixed-size recovery-failure screen: a sad-face picture, a green "Sorry" title, a message
 * chosen from a failure code, and an OK button, all at absolute pixel positions. The constructor
 * builds and styles the widgets and connects the button. The constructor leaves the message label
 * empty, so set_fail_msg fills it. OK asks the shared controller to show the index screen.
 */
#include "recover_fail.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "device/jxclient.h"
#include "screencommon.h"

namespace {

using DorvScreen::makeLabel;
using DorvScreen::textFont;

// Failure code meaning the device lacks space. set_fail_msg tests it before the JXClient codes, so
// if one of those also equalled 3, this message would win.
const int kNotEnoughSpace = 3;

} // namespace

recover_fail_form::recover_fail_form(QWidget* parent) : QWidget(parent)
{
    // Registers the "dorv" resource bundle so the ":/" icon, picture and button image paths below
    // resolve.
    Q_INIT_RESOURCE(dorv);

    background_label = DorvScreen::setUpScreen(this, QStringLiteral("recover_fail_form"),
                                               QLatin1String(DorvScreen::kBackgroundStyle));

    OK_button = new QPushButton(this);
    OK_button->setObjectName(QStringLiteral("OK_button"));
    OK_button->setGeometry(QRect(110, 450, 140, 50));
    OK_button->setFont(DorvScreen::buttonFont());

    msg_label = makeLabel(this, QStringLiteral("msg_label"), QRect(0, 290, 360, 111));
    msg_label->setFont(textFont(DorvScreen::kDefaultPixelSize));
    msg_label->setAlignment(Qt::AlignCenter);
    msg_label->setWordWrap(true);

    pic_label = makeLabel(this, QStringLiteral("pic_label"), QRect(105, 120, 150, 136));
    pic_label->setAlignment(Qt::AlignCenter);

    title_label = makeLabel(this, QStringLiteral("title_label"), QRect(0, 20, 360, 71));
    title_label->setFont(textFont(27, true));
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setWordWrap(true);

    setWindowIcon(QIcon(QStringLiteral(":/dorv_icon.jpg")));
    setWindowTitle(QCoreApplication::translate("recover_fail_form", "Vexmor Update"));
    // The picture comes from the style sheet's background image, so the label needs no text or
    // pixmap.
    pic_label->setStyleSheet(QStringLiteral("background-image: url(:/cry.png)"));
    OK_button->setText(QCoreApplication::translate("recover_fail_form", "OK"));
    OK_button->setStyleSheet(
        QStringLiteral("QPushButton{background:url(:/highlight_3.png);border:0px;}"
                       "QPushButton:hover{background:url(:/mouseover_3.png);border:0px}"
                       "QPushButton:pressed{background:url(:/click_3.png); position: relative;top: 1px; left: 1px;}"));
    // The translated word goes inside rich-text markup so it shows in green.
    title_label->setText(QStringLiteral("<font color=\"#00aa00\">%1</font>")
                             .arg(QCoreApplication::translate("recover_fail_form", "Sorry")));

    connect(OK_button, &QPushButton::clicked, this, &recover_fail_form::on_backbutton_clicked);
}

recover_fail_form::~recover_fail_form()
{
    disconnect(OK_button, &QPushButton::clicked, this, &recover_fail_form::on_backbutton_clicked);
}

void recover_fail_form::set_fail_msg(int code)
{
    // The branches run in order and the first match wins. Each shows a translated text in
    // rich-text markup.
    if (code == kNotEnoughSpace) {
        msg_label->setText(QStringLiteral("<font size=\"5\">%1</font>")
                               .arg(QCoreApplication::translate("recover_fail_form", "Not_Enough_Space_Msg")));
    } else if (code == JXClient::VersionUnreadError) {
        msg_label->setText(QStringLiteral("<font size=\"5\">%1</font>")
                               .arg(QCoreApplication::translate(
                                   "recover_fail_form",
                                   "The software version of the device cannot be read. Please reconnect the device.")));
    } else if (code == JXClient::DeviceChangedError) {
        msg_label->setText(QStringLiteral("<font size=\"5\">%1</font>")
                               .arg(QCoreApplication::translate(
                                   "recover_fail_form",
                                   "The device connected is not the one shown. Please reconnect the device.")));
    } else {
        // Any other code, including 0 or codes unknown here, gets the generic retry message in
        // larger green text.
        msg_label->setText(QStringLiteral("<font size=\"16\" weight=\"50\" color=\"#00aa00\">%1</font>")
                               .arg(QCoreApplication::translate("recover_fail_form", "Fail. Please try again later.")));
    }
}

void recover_fail_form::on_backbutton_clicked()
{
    // With no controller available the click does nothing.
    if (DorvController* controller = DorvScreen::controller())
        controller->show_index(false);
}
