/*
 * Reduces the SMTP client's result to one string, empty meaning success.
 */
#include "settings/TestMail.h"

std::string SendMailMessage(const SmtpSettings& smtp, const MailMessage& message) {
  const platform::SmtpResult result = platform::SendMail(smtp, message);
  return result.ok() ? std::string() : result.errorText;
}
