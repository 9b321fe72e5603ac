-- The reprint database: published receipt-printer captures and the reprint requests that name
-- them. Run it against the reprint database; it can run again at any time (IF NOT EXISTS).
-- capture_id has the same character set and collation (utf8mb4_bin) in both tables, so the join
-- of a request to its capture compares the ids byte for byte and can use the primary key.

CREATE TABLE IF NOT EXISTS printer_capture_jobs (
  capture_id VARCHAR(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  captured_at_utc DATETIME(6) NOT NULL,
  archive_day DATE NOT NULL,
  display_order_number VARCHAR(64) NULL,
  ocr_confidence DOUBLE NOT NULL DEFAULT 0,
  ocr_match_line TEXT NULL,
  ocr_error TEXT NULL,
  printer_ip VARCHAR(64) NOT NULL,
  printer_mac VARCHAR(64) NOT NULL DEFAULT '',
  source_ip VARCHAR(64) NOT NULL DEFAULT '',
  source_port INT UNSIGNED NOT NULL DEFAULT 0,
  raw_sha256 VARCHAR(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  raw_job LONGBLOB NOT NULL,
  preview_png LONGBLOB NULL,
  byte_count BIGINT UNSIGNED NOT NULL DEFAULT 0,
  payload_packets BIGINT UNSIGNED NOT NULL DEFAULT 0,
  duplicate_bytes_removed BIGINT UNSIGNED NOT NULL DEFAULT 0,
  conflicting_overlap_bytes BIGINT UNSIGNED NOT NULL DEFAULT 0,
  missing_sequence_bytes BIGINT UNSIGNED NOT NULL DEFAULT 0,
  preview_width INT UNSIGNED NOT NULL DEFAULT 0,
  preview_height INT UNSIGNED NOT NULL DEFAULT 0,
  capture_source VARCHAR(64) NOT NULL DEFAULT '',
  published_at_utc TIMESTAMP(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  updated_at_utc DATETIME(6) NULL,
  PRIMARY KEY (capture_id),
  KEY idx_printer_capture_jobs_day (archive_day, printer_ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Requests are inserted from outside with capture_id (and optionally the two override columns);
-- the system claims and completes them.
CREATE TABLE IF NOT EXISTS printer_reprint_requests (
  request_id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  capture_id VARCHAR(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  status VARCHAR(16) NOT NULL DEFAULT 'pending',
  requested_at_utc DATETIME(6) NOT NULL DEFAULT (UTC_TIMESTAMP(6)),
  claimed_at_utc DATETIME(6) NULL,
  claimed_by VARCHAR(191) NULL,
  attempt_count INT UNSIGNED NOT NULL DEFAULT 0,
  error_message TEXT NULL,
  completed_at_utc DATETIME(6) NULL,
  sent_byte_count BIGINT UNSIGNED NULL,
  raw_job_override LONGBLOB NULL,
  raw_sha256_override VARCHAR(128) NULL,
  PRIMARY KEY (request_id),
  KEY idx_printer_reprint_requests_pending (status, requested_at_utc, request_id),
  KEY idx_printer_reprint_requests_capture (capture_id),
  KEY idx_printer_reprint_requests_claims (status, claimed_by, claimed_at_utc)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
