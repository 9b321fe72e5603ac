#include "demo/demo_scenario.h"

#include <algorithm>

namespace monitor::demo {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::PosCustomer;
using testing::PosData;
using testing::PosDetail;
using testing::PosOrder;

std::string text(std::int32_t n) { return std::to_string(n); }

// The POS's stored procedure call that carries an XML order document.
std::string order_xml_batch(const std::string& document) {
  return "EXEC dbo.PutOrderXml @xml = N'" + document + "'";
}

// A summary element and its items, as the POS writes them.
std::string order_document(const std::string& summary_attributes, const std::string& items = "") {
  return "<order><summary " + summary_attributes + "/>" + items + "</order>";
}

// An item element of an order document, with its modifier elements.
std::string item(std::int32_t detail_id, std::int32_t definition, std::int32_t menu, const std::string& name,
                 const std::string& quantity, const std::string& price, const std::string& total,
                 const std::string& modifiers = "") {
  return "<item orderdetailid=\"" + text(detail_id) + "\" menudefinitionid=\"" + text(definition) + "\" menuid=\"" +
         text(menu) + "\" menuname=\"" + name + "\" quantity=\"" + quantity + "\" price=\"" + price + "\" total=\"" +
         total + "\">" + modifiers + "</item>";
}

std::string summary(std::int32_t number, std::int32_t display, const std::string& type, const std::string& rest) {
  return "ordernumber=\"" + text(number) + "\" displayordernumber=\"" + text(display) + "\" ordertypecode=\"" + type +
         "\" " + rest;
}

TerminalOrder dine_in(std::int32_t number, std::int32_t display) {
  TerminalOrder o{.number = number,
                  .kind = "dine-in",
                  .left_alone_because = "dine-in orders are never saved by the capture",
                  .lines = {"Margherita Pizza"}};
  o.batches = {order_xml_batch(order_document(
      summary(number, display, "0", "tablenumber=\"12\" subtotal=\"9.50\" total=\"10.26\" itemcount=\"1\""),
      item(number * 10 + 1, 503, 44, "Margherita Pizza", "1", "9.50", "9.50")))};
  return o;
}

TerminalOrder web_delivery(std::int32_t number, std::int32_t display) {
  TerminalOrder o{.number = number,
                  .kind = "web delivery",
                  .left_alone_because = "web orders are never saved by the capture",
                  .lines = {"2 x Pad Thai"}};
  o.batches = {order_xml_batch(order_document(
      summary(number, display, "7",
              "firstname=\"Maya\" lastname=\"Chen\" phone=\"555-0199\" address1=\"9 Pier St\" city=\"Boston\" "
              "zip=\"02110\" subtotal=\"14.00\" total=\"15.12\" itemcount=\"2\""),
      item(number * 10 + 1, 502, 43, "Pad Thai", "2", "7.00", "14.00")))};
  return o;
}

// A counter order as the POS's counter screen sends it: its numbered detail rows first, its
// summary document after them. The rows name their items by menu definition only.
TerminalOrder counter(std::int32_t number, std::int32_t display) {
  TerminalOrder o{.number = number, .kind = "counter", .saved = true, .lines = {"Cheeseburger", "No Onion", "Fries"}};
  o.batches = {
      "EXEC dbo.PutOrderDetailXml @xml = N'<vimo><o>1~" + text(number) + "</o><d>1~" + text(number * 10 + 1) +
          " 2~0" + text(kCheeseburgerDefinition) + " 6~2 7~6.50 19~13.00</d><m>1~17 2~No Onion</m><d>1~" +
          text(number * 10 + 2) + " 2~0" + text(kFriesDefinition) + " 6~1 7~3.00</d></vimo>'",
      order_xml_batch(order_document(
          summary(number, display, "1", "firstname=\"Zoë\" subtotal=\"16.00\" total=\"17.28\" itemcount=\"3\"")))};
  return o;
}

TerminalOrder delivery(std::int32_t number, std::int32_t display) {
  TerminalOrder o{.number = number,
                  .kind = "delivery",
                  .saved = true,
                  .delivery = true,
                  .lines = {"Crème brûlée", "Extra piñon", "Pad Thai"}};
  o.batches = {order_xml_batch(order_document(
      summary(number, display, "2",
              "firstname=\"José\" lastname=\"Núñez\" phone=\"555-0142\" address1=\"Straße 5\" city=\"Köln\" "
              "zip=\"50667\" subtotal=\"11.00\" tax=\"0.88\" total=\"11.88\" itemcount=\"2\""),
      item(number * 10 + 1, 501, 42, "Crème brûlée", "1", "4.00", "4.00",
           "<modifier modifierid=\"31\" modifiercontent=\"A\" modifiercontents=\"Extra piñon\"/>") +
          item(number * 10 + 2, 502, 43, "Pad Thai", "1", "7.00", "7.00")))};
  return o;
}

// The receipt's logo as a GS v 0 raster image: "ZARN" in a 5x7 dot font, each dot 3x3, in a frame;
// 96 x 32 dots.
std::string raster_logo() {
  static const char* const kGlyphs[4][7] = {
      {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"},
      {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"},
      {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"},
      {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}};
  constexpr unsigned kWidth = 96, kHeight = 32, kScale = 3, kLeft = 14, kTop = 5;
  auto dot = [&](unsigned x, unsigned y) {
    if (x < 2 || y < 2 || x + 2 >= kWidth || y + 2 >= kHeight) return true;  // the frame
    if (x < kLeft || y < kTop) return false;
    const unsigned column = (x - kLeft) / kScale, row = (y - kTop) / kScale;
    const unsigned letter = column / 6, in_letter = column % 6;
    return letter < 4 && in_letter < 5 && row < 7 && kGlyphs[letter][row][in_letter] == '#';
  };
  std::string image = "\x1dv0"s + '\0' + static_cast<char>(kWidth / 8) + '\0' + static_cast<char>(kHeight) + '\0';
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned byte = 0; byte < kWidth / 8; ++byte) {
      unsigned char bits = 0;
      for (unsigned bit = 0; bit < 8; ++bit) bits |= dot(byte * 8 + bit, y) ? 0x80 >> bit : 0;
      image += static_cast<char>(bits);
    }
  }
  return image;
}

PosDetail detail(std::int32_t order, std::int32_t line, std::int32_t definition, double quantity, double price) {
  PosDetail d;
  d.orderNumber = order;
  d.orderDetailId = order * 10 + line;
  d.menuDefinitionId = definition;
  d.quantity = quantity;
  d.price = price;
  d.isDeleted = "N";
  return d;
}

PosOrder pos_order(std::int32_t number, std::int32_t display, const std::string& type, UtcTime start, double subtotal,
                   std::int64_t items) {
  PosOrder o;
  o.orderNumber = number;
  o.displayOrderNumber = std::int64_t{display};
  o.startTime = start;
  o.orderTypeCode = type;
  o.orderStatusCode = "4";
  o.subtotal = subtotal;
  o.tax = subtotal * 0.08;
  o.total = subtotal * 1.08;
  o.discountAmount = 0;
  o.deliveryCharge = 0;
  o.miscCharge = 0;
  o.itemCount = items;
  return o;
}

PosCustomer customer(std::int32_t order, const std::string& first, const std::string& last) {
  PosCustomer c;
  c.orderNumber = order;
  c.customerId = 900 + order % 100;
  c.firstName = first;
  c.lastName = last;
  return c;
}

// The earliest start time that is still today in the store.
UtcTime today_start(UtcTime now) {
  const auto window = eastern_day_utc_range(eastern_today(now));
  return window ? window->start : now;
}

}  // namespace

std::vector<TerminalOrder> demo_orders() {
  return {dine_in(4713, 43), web_delivery(4714, 44), counter(4711, 41), delivery(4712, 42)};
}

TerminalOrder soak_order(std::int32_t n) {
  const std::int32_t number = 20000 + n;
  const std::int32_t display = 100 + n % 900;
  switch (n % 4) {
    case 0:
      return counter(number, display);
    case 1:
      return delivery(number, display);
    case 2:
      return dine_in(number, display);
    default:
      return web_delivery(number, display);
  }
}

const std::vector<std::string>& ordinary_sql() {
  static const std::vector<std::string> statements = {
      "SELECT TOP 20 menuId, menuName, price FROM dbo.Menu WHERE isDeleted = 'N' ORDER BY menuName",
      "UPDATE dbo.Terminal SET lastSeen = GETDATE() WHERE terminalId = 3",
      "SELECT orderNumber, orderStatusCode FROM dbo.OrderSummary WHERE orderStatusCode IN ('1', '2')",
  };
  return statements;
}

Receipt receipt_for(const TerminalOrder& order) {
  const bool ticket = order.kind == "dine-in";
  Receipt r{(ticket ? "kitchen ticket " : "receipt ") + text(order.number), "\x1b@"s, !ticket};
  if (r.has_image) r.bytes += "\x1b" "a\x01"s + raster_logo() + "\x1b" "a\x00"s;
  r.bytes += "\x1b!\x10" "ZARN KITCHEN\n" "\x1b!\x00"s;
  r.bytes += "Order " + text(order.number) + " (" + order.kind + ")\n";
  for (const std::string& line : order.lines) r.bytes += "  " + line + "\n";
  r.bytes += "\n\n\n\x1dV\x00"s;
  return r;
}

PosData demo_pos_database(UtcTime now) {
  PosData d;
  d.definitions = {{501, 42, 1, 4.00, "N", "N"},
                   {502, 43, 1, 7.00, "N", "N"},
                   {503, 44, 1, 9.50, "N", "N"},
                   {kCheeseburgerDefinition, 40, 1, 6.50, "N", "N"},
                   {kFriesDefinition, 41, 1, 3.00, "N", "N"}};
  d.menus = {{40, 1, "Cheeseburger", "Cheeseburger", std::nullopt, "N"},
             {41, 1, "Fries", "Fries", std::nullopt, "N"},
             {42, 1, "Crème brûlée", "Crème brûlée", std::nullopt, "N"},
             {43, 1, "Pad Thai", "Pad Thai", std::nullopt, "N"},
             {44, 1, "Margherita Pizza", "Margherita Pizza", std::nullopt, "N"}};
  const UtcTime start = std::max(today_start(now), now - 20min);

  d.orders.push_back(pos_order(5001, 31, "1", start, 12.50, 3));
  d.details.push_back(detail(5001, 1, kCheeseburgerDefinition, 1, 6.50));
  d.details.push_back(detail(5001, 2, kFriesDefinition, 2, 3.00));
  d.customers.push_back(customer(5001, "Ada", "Lovelace"));

  d.orders.push_back(pos_order(5002, 32, "0", start + 1min, 9.50, 1));
  d.details.push_back(detail(5002, 1, 503, 1, 9.50));
  d.customers.push_back(customer(5002, "Table", "7"));

  // A web delivery that has been delivered (status "4"), promised for now in store time.
  PosOrder web = pos_order(5003, 33, "7", start + 2min, 14.00, 2);
  web.promisedDateTime = date::floor<std::chrono::seconds>(eastern_local(now));
  d.orders.push_back(web);
  d.details.push_back(detail(5003, 1, 502, 2, 7.00));
  PosCustomer c = customer(5003, "Grace", "Hopper");
  c.PhoneNumber = "555-0107";
  c.Address1 = "48 Harbor Rd";
  c.City = "Boston";
  c.State = "MA";
  c.Zip = "02110";
  d.customers.push_back(c);
  return d;
}

void add_pos_order(PosData& data, std::int32_t number, UtcTime now) {
  // The mirror skips display numbers below 2 (not a real one yet).
  data.orders.push_back(pos_order(number, 100 + number % 900, "1", now, 6.50, 1));
  data.details.push_back(detail(number, 1, kCheeseburgerDefinition, 1, 6.50));
  data.customers.push_back(customer(number, "Sam", "Lee"));
}

}  // namespace monitor::demo
