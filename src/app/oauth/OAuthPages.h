// The two pages the OAuth loopback web server answers with: success and failure.
#pragma once

#include <string>

const std::string& OAuthSuccessPage();
const std::string& OAuthFailurePage();
