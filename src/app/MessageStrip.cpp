/*
 * Shows one message at a time in a row of icon, text and optional password entry. The show_*
 * methods and ask_password() all go through show_message(), which sets the three parts and makes
 * the strip visible, so a new message replaces the look of the last one. The entry's text is
 * separate from that: it survives a change of message, and of the messages only ask_password()
 * clears it.
 */
#include "app/MessageStrip.h"

#include "document/FileNameCodec.h"

#include <QIcon>
#include <QStyle>

MessageStrip::MessageStrip(QWidget *parent) : QWidget(parent) {
    icon.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label.setWordWrap(true);
    // File names and failure reasons end up in this text; markup characters in them must appear
    // literally.
    label.setTextFormat(Qt::PlainText);
    row.addWidget(&icon);
    row.addWidget(&label);
    // Makes the icon and label children of the strip. As members they are destroyed before the
    // QWidget base deletes its remaining children, so neither is deleted twice.
    setLayout(&row);
}

QLineEdit &MessageStrip::password_entry() {
    if (!entry) {
        entry = new QLineEdit(this);
        entry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        entry->setEchoMode(QLineEdit::Password);
        // Shown only with a message that asks for it.
        entry->hide();
        row.addWidget(entry);
        connect(entry, &QLineEdit::returnPressed, this, &MessageStrip::password_entered);
    }
    return *entry;
}

void MessageStrip::show_no_file() {
    show_message(QIcon::fromTheme("dialog-information",
                                  style()->standardIcon(QStyle::SP_MessageBoxInformation)),
                 "No file opened.", true, false);
}

void MessageStrip::ask_password() {
    // No style ships a lock; a question is the closest a bare desktop has.
    show_message(
        QIcon::fromTheme("dialog-password", style()->standardIcon(QStyle::SP_MessageBoxQuestion)),
        "password:", false, true);
    password_entry().setFocus();
    password_entry().clear();
}

void MessageStrip::show_open_failure(const QString &file) {
    show_message(
        QIcon::fromTheme("dialog-error", style()->standardIcon(QStyle::SP_MessageBoxCritical)),
        "Failed to open file '" + FileNameCodec::display_name(file) + "'.", true, false);
}

void MessageStrip::show_save_failure(const QString &target, const QString &reason,
                                     bool keep_password) {
    // With keep_password the entry stays visible; its text is untouched either way.
    show_message(
        QIcon::fromTheme("dialog-error", style()->standardIcon(QStyle::SP_MessageBoxCritical)),
        "Failed to save file '" + FileNameCodec::display_name(target) + "': " + reason + ".", true,
        keep_password);
    // Must follow show_message(), which resets the flag for every message.
    save_failure = true;
}

void MessageStrip::show_reload_failure(const QString &file, const QString &reason) {
    show_message(
        QIcon::fromTheme("dialog-error", style()->standardIcon(QStyle::SP_MessageBoxCritical)),
        "Failed to reload file '" + FileNameCodec::display_name(file) + "': " + reason +
            "; showing the last good version.",
        true, false);
}

void MessageStrip::hide_message() {
    save_failure = false;
    hide();
}

void MessageStrip::show_message(const QIcon &shown, const QString &message, bool wide_text,
                                bool with_entry) {
    save_failure = false;
    icon.setPixmap(shown.pixmap(32, 32, QIcon::Normal, QIcon::Off));
    // The prompt keeps to its text so that the entry takes the rest.
    label.setSizePolicy(wide_text ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                        QSizePolicy::Fixed);
    label.setText(message);
    // If no entry exists and none is wanted, password_entry() is not called, as it would create
    // one just to hide it.
    if (with_entry || entry) {
        password_entry().setVisible(with_entry);
    }
    show();
}
