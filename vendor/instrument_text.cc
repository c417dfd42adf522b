#include "vendor/instrument_text.h"

#include <cstring>

namespace instrument {

std::string Key(std::string_view code, std::string_view market) {
  std::string key;
  key.reserve(code.size() + 1 + market.size());
  key.append(code).append(1, '.').append(market);
  return key;
}

std::string_view KeyInto(char* buffer, std::string_view code, std::string_view market) {
  std::memcpy(buffer, code.data(), code.size());
  buffer[code.size()] = '.';
  std::memcpy(buffer + code.size() + 1, market.data(), market.size());
  return std::string_view(buffer, code.size() + 1 + market.size());
}

bool SplitKey(std::string_view key, std::string_view* code, std::string_view* market) {
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return false;
  *code = key.substr(0, dot);
  *market = key.substr(dot + 1);
  return true;
}

std::string Topic(std::string_view code, std::string_view marketNumber) {
  std::string topic;
  topic.reserve(code.size() + 1 + marketNumber.size());
  topic.append(code).append(1, ':').append(marketNumber);
  return topic;
}

bool SplitNumbered(std::string_view token, std::string_view* code, std::string_view* number) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return false;
  *code = token.substr(0, colon);
  *number = token.substr(colon + 1);
  return true;
}

bool IsCodeToken(std::string_view token) {
  static constexpr char kSeparators[] = {'(', ')', ',', '\0'};
  if (token.find_first_of(std::string_view(kSeparators, sizeof kSeparators)) !=
      std::string_view::npos) {
    return false;
  }
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return !token.empty();
  return colon > 0 && token.find(':', colon + 1) == std::string_view::npos;
}

void AppendToList(std::string& list, std::string_view code) {
  list += list.empty() ? '(' : ',';
  list.append(code);
}

void CloseList(std::string& list) { list += ')'; }

std::set<std::string> SplitList(std::string_view list) {
  std::set<std::string> codes;
  std::string current;
  for (char c : list) {
    if (c == '(') continue;
    if (c == ',' || c == ')') {
      codes.insert(current);
      current.clear();
      if (c == ')') break;
    } else {
      current += c;
    }
  }
  return codes;
}

}  // namespace instrument
