// Reading back one record of a results CSV file: fields split at commas, RFC 4180 quoting (a quoted
// field may hold commas and doubled quotes), a trailing carriage return dropped.  Signal names are the
// only fields the writer quotes; no field holds a line break.
#pragma once

#include <string>
#include <vector>

namespace refsim {

inline std::vector<std::string> split_csv_record(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace refsim
