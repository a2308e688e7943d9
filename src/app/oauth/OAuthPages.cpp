// The OAuth pages: one HTML5 document each, differing only in title, icon, colour and message.
#include "app/oauth/OAuthPages.h"

namespace {

std::string Page(const std::string& title, const std::string& icon, const std::string& colour,
                 const std::string& message) {
  return "<!DOCTYPE html><html style=\"height: 100%\">  <head>    <meta charset=\"utf-8\">    <title>" + title +
         "</title>  </head>  <body style=\"height: 100%; display: flex; flex-direction: column; justify-content: "
         "center; align-items: center; font-family: sans-serif\">    <svg width=\"192\" height=\"192\" viewBox=\"0 0 "
         "192 192\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">      <path d=\"" +
         icon + "\" fill=\"" + colour +
         "\"/>      <rect x=\"5\" y=\"5\" width=\"182\" height=\"182\" rx=\"91\" stroke=\"" + colour +
         "\" stroke-width=\"10\"/>    </svg>    <h1>Contacts</h1>    <p>" + message + "</p>  </body></html>";
}

}  // namespace

const std::string& OAuthSuccessPage() {
  static const std::string page = Page("Success", "M80 128.7 52.6 101.3l-9.9 9.9L80 148.5l70.7-70.7-9.9-9.9z",
                                       "#92C333", "Success. You can leave this page now.");
  return page;
}

const std::string& OAuthFailurePage() {
  static const std::string page =
      Page("Access denied or something went wrong.",
           "M66.3 56.4 96 86.1l29.7-29.7 9.9 9.9L105.9 96l29.7 29.7-9.9 9.9L96 105.9l-29.7 29.7-9.9-9.9L86.1 96 56.4 "
           "66.3z",
           "#DC5531", "Access denied or something went wrong.");
  return page;
}
