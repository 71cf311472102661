#pragma once
// Sending one e-mail through the SMTP server of the options (the "Send test e-mail"
// button), with the program's SMTP client (platform/SmtpClient.h): its settings and
// message types, and the error text the dialog shows.
#include <string>

#include "platform/SmtpClient.h"

using SmtpSettings = platform::SmtpSettings;
using MailMessage = platform::MailMessage;

// Sends the message; "" on success, else the error text (libcurl's message, with the
// server's refusal when there is one).
std::string SendMailMessage(const SmtpSettings& smtp, const MailMessage& message);
