-- The order database zarn_orders: the POS orders as mirrored from SQL Server by the database
-- monitor and as saved from captured traffic, with their customers, item lines and the menu
-- catalog. Run it against the zarn_orders database; it can run again at any time (every table
-- is IF NOT EXISTS, and the closing ALTERs change nothing once they have run).
--
-- Conventions:
--   * The upserts of both writers rely on the primary keys (order_number, order_detail_id,
--     menu_id, menu_definition_id); every other column has a default or accepts NULL.
--   * JSON documents are LONGTEXT checked with JSON_VALID.
--   * Times written by the system are UTC (DATETIME(3)); last_seen_at and updated_at are kept by
--     the server itself as TIMESTAMP, which is stored in UTC whatever a session's time zone
--     (the system's sessions run in UTC and read them as UTC).
--   * Free texts taken from the POS or from captured traffic are MEDIUMTEXT (up to 16 MiB each), so
--     that no text that fits a capture buffer is refused for its length; the JSON documents are
--     LONGTEXT. Tables made when these were TEXT are widened at the end of this file (a no-op
--     once done).

CREATE TABLE IF NOT EXISTS orders (
  order_number INT NOT NULL,
  display_order_number INT NULL,
  start_time_utc DATETIME(3) NULL,
  start_time_et MEDIUMTEXT NULL,
  promised_time_utc DATETIME(3) NULL,
  order_type_code MEDIUMTEXT NULL,
  order_type_label MEDIUMTEXT NULL,
  order_status_code MEDIUMTEXT NULL,
  subtotal DOUBLE NULL,
  tax DOUBLE NULL,
  discount_amount DOUBLE NULL,
  total DOUBLE NULL,
  delivery_charge DOUBLE NULL,
  misc_charge DOUBLE NULL,
  item_count INT NULL,
  source VARCHAR(32) NOT NULL DEFAULT '',
  is_source_deleted TINYINT(1) NOT NULL DEFAULT 0,
  source_deleted_at DATETIME(3) NULL,
  mssql_last_seen_at DATETIME(3) NULL,
  mssql_missing_since DATETIME(3) NULL,
  mssql_missing_checks SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  raw_summary_json LONGTEXT NULL CHECK (JSON_VALID(raw_summary_json)),
  last_seen_at TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3),
  PRIMARY KEY (order_number),
  KEY idx_orders_start_time_utc (start_time_utc),
  KEY idx_orders_promised_time_utc (promised_time_utc),
  KEY idx_orders_last_seen_at (last_seen_at),
  KEY idx_orders_pending_deletion (is_source_deleted, mssql_missing_checks, mssql_missing_since)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS order_customers (
  order_number INT NOT NULL,
  customer_id INT NULL,
  web_customer_id INT NULL,
  customer_type MEDIUMTEXT NULL,
  first_name MEDIUMTEXT NULL,
  last_name MEDIUMTEXT NULL,
  business_name MEDIUMTEXT NULL,
  phone_number MEDIUMTEXT NULL,
  email_address MEDIUMTEXT NULL,
  address1 MEDIUMTEXT NULL,
  address2 MEDIUMTEXT NULL,
  city MEDIUMTEXT NULL,
  state MEDIUMTEXT NULL,
  zip MEDIUMTEXT NULL,
  direction1 MEDIUMTEXT NULL,
  direction2 MEDIUMTEXT NULL,
  notes MEDIUMTEXT NULL,
  raw_customer_json LONGTEXT NULL CHECK (JSON_VALID(raw_customer_json)),
  updated_at TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3),
  PRIMARY KEY (order_number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- order_detail_id: positive POS order-detail ids and negative synthetic ids of the capture path.
CREATE TABLE IF NOT EXISTS order_items (
  order_detail_id INT NOT NULL,
  order_number INT NOT NULL,
  parent_order_detail_id INT NULL,
  item_level VARCHAR(32) NOT NULL DEFAULT 'item',
  source_sequence INT UNSIGNED NULL,
  menu_definition_id INT NULL,
  menu_id INT NULL,
  menu_name MEDIUMTEXT NULL,
  parent_menu_name MEDIUMTEXT NULL,
  quantity DOUBLE NULL,
  unit_price DOUBLE NULL,
  line_subtotal DOUBLE NULL,
  line_tax DOUBLE NULL,
  line_discount DOUBLE NULL,
  is_deleted MEDIUMTEXT NULL,
  option_level INT NULL,
  raw_item_json LONGTEXT NULL CHECK (JSON_VALID(raw_item_json)),
  updated_at TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3),
  PRIMARY KEY (order_detail_id),
  KEY idx_order_items_order (order_number, parent_order_detail_id),
  KEY idx_order_items_menu_definition (menu_definition_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS menus (
  menu_id INT NOT NULL,
  menu_name MEDIUMTEXT NULL,
  menu_web_name MEDIUMTEXT NULL,
  menu_name_foreign MEDIUMTEXT NULL,
  menu_type_code MEDIUMTEXT NULL,
  is_web_item MEDIUMTEXT NULL,
  is_deleted MEDIUMTEXT NULL,
  raw_menu_json LONGTEXT NULL CHECK (JSON_VALID(raw_menu_json)),
  updated_at TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3),
  PRIMARY KEY (menu_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS menu_definitions (
  menu_definition_id INT NOT NULL,
  menu_id INT NULL,
  definition_price DOUBLE NULL,
  is_disabled MEDIUMTEXT NULL,
  is_deleted MEDIUMTEXT NULL,
  raw_menu_definition_json LONGTEXT NULL CHECK (JSON_VALID(raw_menu_definition_json)),
  updated_at TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3),
  PRIMARY KEY (menu_definition_id),
  KEY idx_menu_definitions_menu (menu_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Append-only journal of the writers' saves; nothing reads it back.
CREATE TABLE IF NOT EXISTS order_sync_events (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  order_number INT NOT NULL,
  event_type VARCHAR(64) NOT NULL,
  message MEDIUMTEXT NOT NULL,
  payload_json LONGTEXT NULL CHECK (JSON_VALID(payload_json)),
  created_at TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  PRIMARY KEY (id),
  KEY idx_order_sync_events_order (order_number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The modifier catalog; filled from outside the system and only read by it.
CREATE TABLE IF NOT EXISTS modifiers (
  modifier_id INT NOT NULL,
  modifier_name TEXT NULL,
  PRIMARY KEY (modifier_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Widens the free-text columns of tables made when they were TEXT (64 KiB).
ALTER TABLE orders
  MODIFY start_time_et MEDIUMTEXT NULL,
  MODIFY order_type_code MEDIUMTEXT NULL,
  MODIFY order_type_label MEDIUMTEXT NULL,
  MODIFY order_status_code MEDIUMTEXT NULL;
ALTER TABLE order_customers
  MODIFY customer_type MEDIUMTEXT NULL,
  MODIFY first_name MEDIUMTEXT NULL,
  MODIFY last_name MEDIUMTEXT NULL,
  MODIFY business_name MEDIUMTEXT NULL,
  MODIFY phone_number MEDIUMTEXT NULL,
  MODIFY email_address MEDIUMTEXT NULL,
  MODIFY address1 MEDIUMTEXT NULL,
  MODIFY address2 MEDIUMTEXT NULL,
  MODIFY city MEDIUMTEXT NULL,
  MODIFY state MEDIUMTEXT NULL,
  MODIFY zip MEDIUMTEXT NULL,
  MODIFY direction1 MEDIUMTEXT NULL,
  MODIFY direction2 MEDIUMTEXT NULL,
  MODIFY notes MEDIUMTEXT NULL;
ALTER TABLE order_items
  MODIFY menu_name MEDIUMTEXT NULL,
  MODIFY parent_menu_name MEDIUMTEXT NULL,
  MODIFY is_deleted MEDIUMTEXT NULL;
ALTER TABLE menus
  MODIFY menu_name MEDIUMTEXT NULL,
  MODIFY menu_web_name MEDIUMTEXT NULL,
  MODIFY menu_name_foreign MEDIUMTEXT NULL,
  MODIFY menu_type_code MEDIUMTEXT NULL,
  MODIFY is_web_item MEDIUMTEXT NULL,
  MODIFY is_deleted MEDIUMTEXT NULL;
ALTER TABLE menu_definitions
  MODIFY is_disabled MEDIUMTEXT NULL,
  MODIFY is_deleted MEDIUMTEXT NULL;
ALTER TABLE order_sync_events
  MODIFY message MEDIUMTEXT NOT NULL;
