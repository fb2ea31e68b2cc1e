// Plays the user's browser in tests of the interactive sign-in.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tembry/sign-in/sign_in_sequences.hpp"

namespace tembry::test {

// The fields of a URL's query, percent-decoded.
std::map<std::string, std::string> query_of(std::string_view url);

// The browser after "Authorize" on Discord's page: it follows the authorization URL back to its
// redirect URI with a code, the URL's state and Discord's issuer, and reads the page the launcher
// answers with.
class ScriptedBrowser {
  public:
    ScriptedBrowser() = default;
    ScriptedBrowser(const ScriptedBrowser&) = delete;
    ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;
    ~ScriptedBrowser();

    // Opens the page; the browser comes back to the launcher on a thread of its own.
    Status open(const BrowserSignIn& sign_in);

    // The last URL opened.
    std::string url();
    // The launcher's answer to the last return, once it has come.
    std::string answer();

  private:
    void join();

    std::mutex mutex_;
    std::string url_;
    std::string answer_;
    std::thread thread_;
};

// Browser steps that open pages in the scripted browser and poll the wait briskly.
BrowserSignInSteps steps_with(ScriptedBrowser& browser);

}  // namespace tembry::test
