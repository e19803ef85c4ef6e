// The check both property-list round-trip targets make: a value read is
// written as XML (or refused, when XML cannot carry it) and that XML reads
// back as the same value, keys in the same order. Aborts on a difference.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/Expected.h"
#include "base/Value.h"
#include "plist/PropertyList.h"

namespace hv::fuzz {

// Equal as XML can carry it: dates in whole seconds, NaN equal to NaN,
// dictionaries in the same order.
inline bool sameAfterXML(const Value& a, const Value& b) {
  if (a.isReal() && b.isReal())
    return *a.asReal() == *b.asReal() || (std::isnan(*a.asReal()) && std::isnan(*b.asReal()));
  if (a.isDate() && b.isDate())
    return std::floor(a.asDate()->secondsSince1970) == b.asDate()->secondsSince1970;
  if (a.isArray() && b.isArray()) {
    const Array& x = *a.asArray();
    const Array& y = *b.asArray();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!sameAfterXML(x[i], y[i])) return false;
    return true;
  }
  if (a.isDictionary() && b.isDictionary()) {
    const Dictionary& x = *a.asDictionary();
    const Dictionary& y = *b.asDictionary();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
      if (i->first != j->first || !sameAfterXML(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

inline void checkRoundTrip(const Expected<Value>& value) {
  if (!value) return;
  const Expected<std::string> xml = plist::toXML(*value);
  if (!xml) return;
  const Expected<Value> again = plist::parse(Data(xml->begin(), xml->end()));
  if (!again || !sameAfterXML(*value, *again)) std::abort();
}

}  // namespace hv::fuzz
