// One recorded call of the property function, for scripted property functions in tests:
// (output letter, first input letter, value, second input letter, value, fluid).
#pragma once

#include <ostream>
#include <string>

struct PropertyQuery {
    std::string output;
    std::string name1;
    double value1;
    std::string name2;
    double value2;
    std::string fluid;

    bool operator==(const PropertyQuery&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PropertyQuery& q) {
    const auto precision = os.precision(17);
    os << "(" << q.output << ", " << q.name1 << "=" << q.value1 << ", " << q.name2 << "=" << q.value2 << ", "
       << q.fluid << ")";
    os.precision(precision);
    return os;
}
