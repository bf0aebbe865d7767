#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

class QIcon;

// The strip above the pages that says why there is nothing to read (no
// file, a failed open, a save that failed) or asks for the password of a
// locked document. It only shows what it is told; the window decides when.
// GUI thread only.
class MessageStrip : public QWidget {
    Q_OBJECT

public:
    explicit MessageStrip(QWidget *parent = nullptr);

    void show_no_file();
    // Clears the entry and gives it the focus.
    void ask_password();
    void show_open_failure(const QString &file);
    // A locked document keeps its password entry, and what was typed in it.
    void show_save_failure(const QString &target, const QString &reason, bool keep_password);
    // Until the next show_* or hide_message it says that a save failed.
    bool shows_save_failure() const { return save_failure; }
    // A reload could not open the file; the last good version stays shown.
    void show_reload_failure(const QString &file, const QString &reason);
    void hide_message();

    QString password() const { return entry ? entry->text() : QString(); }
    void set_password(const QString &password) { password_entry().setText(password); }
    // Made when first asked for: laying out its text loads the fonts, which
    // a window that opens on a readable document needs only later.
    QLineEdit &password_entry();
    QLabel &icon_label() { return icon; }
    QString text() const { return label.text(); }

signals:
    // Return was pressed in the password entry.
    void password_entered();

private:
    void show_message(const QIcon &shown, const QString &message, bool wide_text, bool with_entry);

    QHBoxLayout row;
    QLabel icon;
    QLabel label;
    QLineEdit *entry = nullptr;
    bool save_failure = false;
};
