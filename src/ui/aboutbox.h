#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

// "O programie...": product, version and how to reach the maker. The phone and e-mail labels open the
// system's handlers for "tel:" and "mailto:" links.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    static QString PhoneNumber();
    static QString EmailAddress();
    static QUrl PhoneUrl();
    static QUrl EmailUrl();

    // Replaces the system's link handler (tests); an empty function restores it.
    static void setUrlOpener(std::function<void(const QUrl&)> opener);

    void lbPhoneClick();
    void lbEmailClick();

    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* lbAddress = nullptr;
    QLabel* lbPhone = nullptr;
    QLabel* lbEmail = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void openUrl(const QUrl& url);
};
