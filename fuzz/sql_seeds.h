// Seed texts shared by the SQL fuzz targets: conditions and values of every construct the
// grammar knows, over the columns of the evaluation target's row.
#pragma once

#include <fstream>
#include <string>

namespace vex::fuzz {

// The position in this array becomes the number in the seed's file name, so a text added in the
// middle renames those after it. The sum 2147483646 + 2 gives 2147483648, one past the largest
// signed 32-bit integer.
inline const char* const SqlSeeds[] = {
    "ID > 5 AND NAME LIKE 'a%' OR NOT FLAG",
    "(ID + 1) * 2 - AMOUNT / 3 >= 10",
    "NAME || 'x' = UPPER(WIDE) AND LENGTH(NAME) BETWEEN 1 AND 10",
    "ID IN (1, 2, NULL) OR NAME NOT IN ('a', 'b')",
    "BORN = DATE '2024-01-31' OR BORN + 1 > DATE '2024-02-01'",
    "CASE WHEN ID > 1 THEN 'a' ELSE 'b' END = 'a'",
    "CASE ID WHEN 1 THEN 2 WHEN 7 THEN 3 END > 0",
    "COALESCE(NOTE, NAME, 'z') LIKE '%o_' ESCAPE '!'",
    "CAST(ID AS VARCHAR(3)) = '7' AND CAST('12' AS INTEGER) = 12",
    "ROUND(AMOUNT, 2, HALFUP) > 1 AND CEIL(AMOUNT) < FLOOR(BIG)",
    "SUBSTRING(NAME FROM 2 FOR 2) = 'oë' AND POS('o', NAME) = 2",
    "ABS(-ID) + SQRT(16) + POWER(2, 3) + SIGN(-1) = ACOS(1) + ASIN(0) + 19",
    "TRIM(' a ') || LTRIM(' b') || RTRIM('c ') = 'abc'",
    "FLAG IS NOT TRUE OR NAME IS NULL OR WIDE IS NOT NULL",
    "t.ID = 7 -- comment\n AND /* block */ [NAME] <> ''",
    "BIG * BIG > 0 OR 2147483646 + 2 > 0 OR 'abc' - 1 = 0",
    "MIMETOBIN('aGVsbG8=') IS NOT NULL",
    "TIMESTAMP '2024-01-31 12:00:00' - 0.5 > TIME '10:00:00'",
};

// The directory must exist already, since an ofstream creates files but no folders.
inline void WriteSqlSeeds(const char* dir) {
    int k = 0;
    // The temporary stream closes when its statement ends. Binary mode keeps the line feed inside
    // a seed as it stands.
    for (const char* s : SqlSeeds)
        std::ofstream(std::string(dir) + "/sql_seed" + std::to_string(k++), std::ios::binary) << s;
}

}  // namespace vex::fuzz
