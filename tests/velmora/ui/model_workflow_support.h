#pragma once
// A main window in model mode whose questions are answered by the test, and waits on its work.

#include "main_window.h"
#include "ui_test_support.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <array>
#include <vector>

class ScriptedWindow : public MainWindow {
public:
    explicit ScriptedWindow(int languageId = 2052) : MainWindow(languageId, 0) {}

    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    QString modelFile;
    QString textureFile;
    QString exportFolder;
    int atlasSize = 128;
    bool atlasAccepted = true;
    QList<bool> answers; // Yes/No answers in order; No once they run out
    QList<Message> messages;
    QStringList questions;

    /// Triggers a menu entry and waits until the model view it asks for is shown.
    void trigger(const char *action) {
        QAction *a = findChild<QAction *>(action);
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
        waitForView();
    }
    /// Waits (without judging how long it takes) until no texture or mesh is being read.
    void waitForView() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !modelViewPending(); }, 60000));
    }
    void clickGenerate(QList<bool> yesNo = {}) {
        answers = yesNo;
        findChild<QPushButton *>("pushButtonGenerate")->click();
    }
    QStringList messageTexts() const {
        QStringList out;
        for (const Message &m : messages)
            out << m.text;
        return out;
    }

    /// Waits (without judging how long it takes) until a new message box has been shown.
    bool waitForMessage(int timeoutMs = 60000) {
        const int before = seen;
        const bool shown = QTest::qWaitFor([&] { return messages.size() > before; }, timeoutMs);
        seen = messages.size();
        return shown;
    }

    /// Opens a model and waits for the load to end; true when it loaded without a message.
    bool openModel(const QString &file) {
        modelFile = file;
        const int before = messages.size();
        trigger("actionOpen");
        if (!QTest::qWaitFor([&] { return modelLoadDialog() == nullptr; }, 60000)) return false;
        seen = messages.size();
        return modelWrapper() != nullptr && messages.size() == before;
    }

    /// Unwraps and waits for its end; true when the "完成" box came.
    bool unwrap(int size) {
        atlasSize = size;
        seen = messages.size();
        trigger("actionGenerateUV");
        return waitForMessage() && messages.last().title == "完成";
    }

    /// Generates and waits for the end; the output folder named in the last question on success.
    QString generate(QList<bool> yesNo) {
        seen = messages.size();
        clickGenerate(yesNo);
        if (!waitForMessage() || messages.last().title != "成功" || questions.isEmpty()) return {};
        static const QRegularExpression quoted("\"(.+)\"");
        const QRegularExpressionMatch m = quoted.match(questions.last());
        return m.hasMatch() ? exportFolder + "/" + m.captured(1) : QString();
    }

protected:
    QString chooseModelFile(const QString &) override { return modelFile; }
    QString chooseTextureFile(const QString &) override { return textureFile; }
    QString chooseExportFolder(const QString &) override { return exportFolder; }
    bool askAtlasSize(int *size) override {
        *size = atlasSize;
        return atlasAccepted;
    }
    bool askYesNo(const QString &, const QString &text) override {
        questions << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text) override {
        messages << Message{icon, title, text};
    }

private:
    int seen = 0;
};
