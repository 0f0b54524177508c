/*
 * Alert path of Monitor: to() names the recipient and at() adds mentions, then each level method
 * logs the message locally, prefixes it with its level tag and hands it to _send_msg, which this
 * base leaves throwing NotImplementedError. Target and mentions are cleared only after a send
 * returns, so each alert needs a fresh to().
 */
#include "vesmer/utils/monitor/base.hpp"

#include <stdexcept>

#include "vesmer/errors.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::monitor {

namespace {

using logger::Level;

void alert(Monitor& monitor, Level level, std::string_view prefix, std::string_view msg,
           const std::source_location& where) {
  // Checked before logging, so an alert without a target leaves no local record either.
  if (monitor._to.empty()) {
    throw std::invalid_argument("Not set target chat_id, using 'def to(who)' first");
  }
  // The local record depends on the logger's level; the remote message goes out at any level.
  if (logger::detail::enabled(level)) logger::detail::write(level, msg, where, false);
  std::string text(prefix);
  text += msg;
  monitor._send_msg(text);
  // Not reached when _send_msg throws, so a failed alert keeps its target and mentions.
  monitor.clear();
}

}  // namespace

Monitor& Monitor::to(std::string who) {
  _to = std::move(who);
  return *this;
}

Monitor& Monitor::at(std::string who) {
  // Mentions pile up across calls until clear(); duplicates are kept.
  _at.push_back(std::move(who));
  return *this;
}

void Monitor::clear() {
  _to.clear();
  _at.clear();
}

void Monitor::info(std::string_view msg, std::source_location where) {
  alert(*this, Level::kInfo, "INFO: ", msg, where);
}

void Monitor::error(std::string_view msg, std::source_location where) {
  alert(*this, Level::kError, "ERROR: ", msg, where);
}

void Monitor::warning(std::string_view msg, std::source_location where) {
  alert(*this, Level::kWarning, "WARN: ", msg, where);
}

void Monitor::debug(std::string_view msg, std::source_location where) {
  alert(*this, Level::kDebug, "DEBUG: ", msg, where);
}

void Monitor::_send_msg(const std::string& /*msg*/) { throw NotImplementedError(); }

}  // namespace vesmer::utils::monitor
