#pragma once

#include <string>

namespace kelmora {

// A floating-point value as the shortest decimal text that reads back as the same double, with
// at least one digit after the point (10 gives "10.0"), in exponent notation below 1e-4 and from
// 1e16 on ("1e-05", "1e+16"); "inf", "-inf" and "nan" for the special values.
std::string shortest_float_text(double value);

// A value with one digit after the decimal point, rounded as printf does ("40.0", "33.3"), with a
// decimal point whatever the locale.
std::string one_decimal(double value);

} // namespace kelmora
