// The statement texts the POS double answers, written out as the POS expects to receive them.
#pragma once

#include <string_view>

namespace monitor::testing::pos_text {

inline constexpr std::string_view kProbe =
    "SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'OrderSummary'";

// The checksum polls: prefix, then "*" or the "os.[name]" list, then the rest.
inline constexpr std::string_view kRowHashPrefix = "SELECT os.orderNumber, BINARY_CHECKSUM(BINARY_CHECKSUM(";
inline constexpr std::string_view kAggregatePrefix =
    "SELECT COUNT_BIG(*) AS C, CHECKSUM_AGG(BINARY_CHECKSUM(BINARY_CHECKSUM(";
inline constexpr std::string_view kExpressionTail =
    "), customer.customerCount, customer.customerHash, details.detailCount, details.detailHash)";
inline constexpr std::string_view kApply =
    "OUTER APPLY (SELECT COUNT_BIG(*) AS customerCount, COALESCE(CHECKSUM_AGG(BINARY_CHECKSUM(oc.customerId, "
    "COALESCE(oc.firstName, ''), COALESCE(oc.lastName, ''), COALESCE(oc.BusinessName, ''), "
    "COALESCE(oc.PhoneNumber, ''), COALESCE(oc.address1, ''), COALESCE(oc.address2, ''), "
    "COALESCE(oc.city, ''), COALESCE(oc.state, ''), COALESCE(oc.zip, ''))), 0) AS customerHash "
    "FROM dbo.OrderCustomer AS oc WHERE oc.orderNumber = os.orderNumber) AS customer OUTER APPLY "
    "(SELECT COUNT_BIG(*) AS detailCount, COALESCE(CHECKSUM_AGG(BINARY_CHECKSUM(od.orderDetailId, "
    "od.masterOrderDetailId, od.menuDefinitionId, COALESCE(od.displayName, ''), od.quantity, od.price, "
    "od.subtotal, COALESCE(od.isDeleted, ''))), 0) AS detailHash FROM dbo.OrderDetail AS od "
    "WHERE od.orderNumber = os.orderNumber) AS details";
inline constexpr std::string_view kRowHashTail = " AS RowHash FROM dbo.OrderSummary AS os ";
inline constexpr std::string_view kAggregateTail = ") AS S FROM dbo.OrderSummary AS os ";
inline constexpr std::string_view kStartWindow = " WHERE os.startTime >= @P1 AND os.startTime < @P2";

inline constexpr std::string_view kStatus =
    "SELECT TOP 1 LTRIM(RTRIM(COALESCE(os.orderStatusCode, ''))) AS orderStatusCode "
    "FROM dbo.OrderSummary AS os WHERE os.orderNumber = @P1 ORDER BY os.startTime DESC";

inline constexpr std::string_view kSummary =
    "SELECT TOP 1 os.orderNumber, os.displayOrderNumber, "
    "CONVERT(varchar(23), os.startTime, 121) AS startTimeUtc, "
    "FORMAT(os.startTime AT TIME ZONE 'UTC' AT TIME ZONE 'Eastern Standard Time', "
    "'yyyy-MM-dd HH:mm:ss.fff zzz') AS startTime, "
    "LTRIM(RTRIM(COALESCE(os.orderTypeCode, ''))) AS orderTypeCode, "
    "LTRIM(RTRIM(COALESCE(os.orderStatusCode, ''))) AS orderStatusCode, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.subtotal, 0))) AS orderSubtotal, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.tax, 0))) AS orderTax, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.discountAmount, 0))) AS discountAmount, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.total, 0))) AS orderTotal, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.deliveryCharge, 0))) AS deliveryCharge, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(os.miscCharge, 0))) AS miscCharge, "
    "os.itemCount, oc.customerId, "
    "COALESCE(oc.firstName, '') AS firstName, COALESCE(oc.lastName, '') AS lastName, "
    "COALESCE(oc.BusinessName, '') AS businessName, COALESCE(oc.PhoneNumber, '') AS phoneNumber, "
    "COALESCE(oc.Address1, '') AS address1, COALESCE(oc.Address2, '') AS address2, "
    "COALESCE(oc.City, '') AS city, COALESCE(oc.State, '') AS state, COALESCE(oc.Zip, '') AS zip, "
    "CONVERT(varchar(23), CAST(os.promisedDateTime AT TIME ZONE 'Eastern Standard Time' AT TIME ZONE 'UTC' "
    "AS datetime2), 121) AS promisedTimeUtc, "
    "(SELECT COUNT_BIG(*) FROM dbo.OrderDetail AS detail_count "
    "WHERE detail_count.orderNumber = os.orderNumber) AS sourceDetailCount "
    "FROM dbo.OrderSummary AS os "
    "OUTER APPLY (SELECT TOP 1 source_customer.customerId, source_customer.firstName, source_customer.lastName, "
    "source_customer.BusinessName, source_customer.PhoneNumber, source_customer.Address1, "
    "source_customer.Address2, source_customer.City, source_customer.State, source_customer.Zip "
    "FROM dbo.OrderCustomer AS source_customer WHERE source_customer.orderNumber = os.orderNumber "
    "ORDER BY CASE WHEN NULLIF(LTRIM(RTRIM(COALESCE(source_customer.Address1, ''))), '') IS NULL "
    "THEN 1 ELSE 0 END, source_customer.customerId DESC) AS oc "
    "WHERE os.orderNumber = @P1 AND LTRIM(RTRIM(COALESCE(os.orderStatusCode, ''))) = @P2";

inline constexpr std::string_view kDetails =
    "SELECT od.orderDetailId, od.masterOrderDetailId, od.menuDefinitionId, md.menuId, "
    "COALESCE(NULLIF(LTRIM(RTRIM(od.displayName)), ''), NULLIF(LTRIM(RTRIM(m.MenuWebName)), ''), "
    "NULLIF(LTRIM(RTRIM(m.menuName)), ''), CONCAT('MenuDefinition ', od.menuDefinitionId)) AS menuName, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), od.quantity)) AS quantity, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), od.price)) AS price, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(od.subtotal, od.quantity * od.price))) AS lineTotal, "
    "COALESCE(od.isDeleted, '') AS isDeleted FROM dbo.OrderDetail AS od "
    "OUTER APPLY (SELECT TOP 1 source_definition.menuId FROM dbo.MenuDefinition AS source_definition "
    "WHERE source_definition.menuDefinitionId = od.menuDefinitionId "
    "ORDER BY source_definition.WebmenuDefinitionId DESC) AS md "
    "OUTER APPLY (SELECT TOP 1 source_menu.MenuWebName, source_menu.menuName FROM dbo.Menu AS source_menu "
    "WHERE source_menu.menuId = md.menuId ORDER BY source_menu.WebmenuId DESC) AS m "
    "WHERE od.orderNumber = @P1 ORDER BY od.orderDetailId ASC";

inline constexpr std::string_view kCatalog =
    "WITH latest_menu_definition AS (SELECT md.*, ROW_NUMBER() OVER (PARTITION BY md.menuDefinitionId "
    "ORDER BY md.WebmenuDefinitionId DESC) AS row_rank FROM dbo.MenuDefinition AS md) "
    "SELECT md.menuDefinitionId, md.menuId, COALESCE(m.MenuWebName, '') AS MenuWebName, "
    "COALESCE(m.menuName, '') AS menuName, COALESCE(m.menuNameForeign, '') AS menuNameForeign, "
    "CONVERT(varchar(30), CONVERT(decimal(18, 2), COALESCE(md.price, 0))) AS definitionPrice, "
    "COALESCE(md.isDisabled, '') AS definitionIsDisabled, COALESCE(md.isDeleted, '') AS definitionIsDeleted, "
    "COALESCE(m.isDeleted, '') AS menuIsDeleted FROM latest_menu_definition AS md "
    "OUTER APPLY (SELECT TOP 1 menu.MenuWebName, menu.menuName, menu.menuNameForeign, menu.isDeleted "
    "FROM dbo.Menu AS menu WHERE menu.menuId = md.menuId ORDER BY menu.WebmenuId DESC) AS m "
    "WHERE md.row_rank = 1 ORDER BY md.menuDefinitionId";

}  // namespace monitor::testing::pos_text

namespace monitor::testing::pos_text {

// A completed web delivery: display number above 1, type "7", status "4".
inline constexpr std::string_view kCompletedWebDelivery =
    " AND displayOrderNumber > 1 AND LTRIM(RTRIM(COALESCE(orderTypeCode, ''))) = '7' "
    "AND LTRIM(RTRIM(COALESCE(orderStatusCode, ''))) = '4'";

inline constexpr std::string_view kWebHashesHead =
    "SELECT os.orderNumber, BINARY_CHECKSUM(os.displayOrderNumber, os.startTime, os.promisedDateTime, "
    "os.orderTypeCode, os.orderStatusCode, os.subtotal, os.tax, os.discountAmount, os.total, os.deliveryCharge, "
    "os.miscCharge, os.itemCount, customer.customerCount, customer.customerHash, details.detailCount, "
    "details.detailHash) AS orderHash FROM dbo.OrderSummary AS os ";
inline constexpr std::string_view kWebHashesWindow = " WHERE os.promisedDateTime >= @P1 AND os.promisedDateTime < @P2";

inline constexpr std::string_view kWebEligibilityHead =
    "SELECT TOP 1 displayOrderNumber FROM dbo.OrderSummary WHERE orderNumber = @P1 "
    "AND promisedDateTime >= @P2 AND promisedDateTime < @P3";

inline constexpr std::string_view kWebAddress =
    "SELECT TOP 1 address1, address2, city, state, zip FROM [OrderCustomer] WHERE orderNumber = @P1 "
    "ORDER BY CASE WHEN NULLIF(LTRIM(RTRIM(COALESCE(address1, ''))), '') IS NULL THEN 1 ELSE 0 END, customerId DESC";

}  // namespace monitor::testing::pos_text
