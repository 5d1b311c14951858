#pragma once
// The controller statuses that the command line, the interpreter and the
// memory commands answer with: codes of the controller's own language errors
// and states, as the error catalogue describes them.
#include <cstdint>

namespace korvan::sim {

inline constexpr uint32_t kStatusLocked = 223;             // "Controller is Locked."
inline constexpr uint32_t kStatusReadOnly = 2023;          // "Try to modify readonly set."
inline constexpr uint32_t kStatusIndexOverMax = 2024;      // "Array index over max."
inline constexpr uint32_t kStatusOverArraySpace = 2027;    // "Over array max spaces."
inline constexpr uint32_t kStatusLabelTooLong = 2030;      // "Label have too many chars."
inline constexpr uint32_t kStatusRightBracket = 2031;      // "Right bracket needed ."
inline constexpr uint32_t kStatusInvalidChar = 2032;       // "Invalid char is met."
inline constexpr uint32_t kStatusUnknownLabel = 2033;      // "Unknown label is met."
inline constexpr uint32_t kStatusQuotationNoEnd = 2046;    // "Quotation no end."
inline constexpr uint32_t kStatusArrayNeedsIndex = 2050;   // "Array need index with bracket."
inline constexpr uint32_t kStatusNoIndex = 2051;           // "Var have no index, need not bracket."
inline constexpr uint32_t kStatusRedimConflict = 2052;     // "Redim conflict."
inline constexpr uint32_t kStatusRedimSize = 2053;         // "Redim array size error."
inline constexpr uint32_t kStatusReserved = 2056;          // "Label is reserved."
inline constexpr uint32_t kStatusSyntax = 2060;            // "Syntax format error."
inline constexpr uint32_t kStatusParamOverRange = 2062;    // "Parameter over range."
inline constexpr uint32_t kStatusParamTooMany = 2063;      // "Param too many."
inline constexpr uint32_t kStatusParamFew = 2064;          // "Param few."
inline constexpr uint32_t kStatusNeedOperand = 2066;       // "Need param after Operator."
inline constexpr uint32_t kStatusNeedOperator = 2069;      // "Need operator between fators."
inline constexpr uint32_t kStatusRightWithoutLeft = 2077;  // "Meet right but no left bracket."
inline constexpr uint32_t kStatusDivideByZero = 2092;      // "Divded by zero."
inline constexpr uint32_t kStatusOverBuffer = 2093;        // "Over Buffer."
inline constexpr uint32_t kStatusDatatype = 2098;          // "Datatype error."

}  // namespace korvan::sim
