/*
 * Replaces file dialogs, message boxes and URL opening with objects a test scripts and inspects.
 * The test sets the answer fields first, runs the window code, then reads the recording vectors,
 * which keep call order. The QWidget arguments are ignored.
 */
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <ostream>
#include <vector>

#include "app/window_services.h"

// Failures show texts, not UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace velmora::test {

// Answers the save dialog from a script and records what was asked.
class FakeDialogs : public FileDialogs {
public:
    // Consumed front to back: with {"a", nullopt}, the first call returns "a", the second and
    // later ones nullopt.
    std::deque<std::optional<QString>> saveAnswers;
    std::vector<SaveRequest> saveRequests;
    // Not consumed, unlike saveAnswers: each call gets this same value until the test changes it.
    std::optional<QString> openAnswer;
    std::vector<QString> openFolders;

    std::optional<QString> AskSaveFileName(QWidget*, const SaveRequest& request) override {
        saveRequests.push_back(request);
        if (saveAnswers.empty()) return std::nullopt;
        // Must be a copy, since pop_front destroys the element front() refers to.
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::optional<QString> AskOpenFileName(QWidget*, const QString& folder) override {
        openFolders.push_back(folder);
        return openAnswer;
    }
};

class FakeMessages : public MessageSink {
public:
    std::vector<QString> messages;
    std::vector<QString> errors;
    std::vector<QString> questions;
    std::deque<bool> answers;  // No when none is left
    void ShowMessage(QWidget*, const QString& text) override { messages.push_back(text); }
    void ShowError(QWidget*, const QString& text) override { errors.push_back(text); }
    bool Ask(QWidget*, const QString& question) override {
        questions.push_back(question);
        // front() on an empty deque is undefined, so this check comes first.
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class FakeUrls : public UrlOpener {
public:
    std::vector<QUrl> opened;
    // Sets only the result; the URL is recorded even when this is false.
    bool canOpen = true;
    bool OpenUrl(const QUrl& url) override {
        opened.push_back(url);
        return canOpen;
    }
};

}  // namespace velmora::test
