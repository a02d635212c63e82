-- The schemas and accounts of the real-server test. The accounts are made
-- as the guide shows (caching_sha2_password, the server's default), one
-- per case; each exists for 127.0.0.1, where the agent's connection comes
-- from, and for localhost.
CREATE DATABASE shop;
CREATE TABLE shop.orders (id INT PRIMARY KEY, note VARCHAR(200), KEY by_note (note));
INSERT INTO shop.orders VALUES (1, 'first'), (2, 'second'), (3, 'third');
CREATE TABLE shop.customers (id INT PRIMARY KEY, name VARCHAR(100));
CREATE DATABASE blog;
CREATE TABLE blog.posts (id INT PRIMARY KEY, body TEXT);
-- The server answers NULL as the size of a schema holding only views.
CREATE DATABASE views_only;
CREATE VIEW views_only.recent AS SELECT 1 AS one;
-- Filled while the agent runs, to see how old the sizes are.
CREATE DATABASE bulk;
CREATE TABLE bulk.rows (id INT AUTO_INCREMENT PRIMARY KEY, payload CHAR(255));

-- (An IDENTIFIED clause names one account: each gets its own.)
CREATE USER 'qv_full'@'127.0.0.1' IDENTIFIED WITH caching_sha2_password BY 'Full-pass-1';
CREATE USER 'qv_full'@'localhost' IDENTIFIED WITH caching_sha2_password BY 'Full-pass-1';
CREATE USER 'qv_sha256'@'127.0.0.1' IDENTIFIED WITH sha256_password BY 'Sha256-pass-1';
CREATE USER 'qv_sha256'@'localhost' IDENTIFIED WITH sha256_password BY 'Sha256-pass-1';
CREATE USER 'qv_chars'@'127.0.0.1' IDENTIFIED WITH caching_sha2_password BY 'p@ss:w/rd with space';
CREATE USER 'qv_chars'@'localhost' IDENTIFIED WITH caching_sha2_password BY 'p@ss:w/rd with space';
CREATE USER 'qv_wrong'@'127.0.0.1' IDENTIFIED WITH caching_sha2_password BY 'Right-pass-1';
CREATE USER 'qv_wrong'@'localhost' IDENTIFIED WITH caching_sha2_password BY 'Right-pass-1';
CREATE USER 'qv_limited'@'127.0.0.1' IDENTIFIED WITH caching_sha2_password BY 'Limited-pass-1';
CREATE USER 'qv_limited'@'localhost' IDENTIFIED WITH caching_sha2_password BY 'Limited-pass-1';
GRANT SELECT ON *.* TO 'qv_full'@'127.0.0.1', 'qv_full'@'localhost',
  'qv_sha256'@'127.0.0.1', 'qv_sha256'@'localhost',
  'qv_chars'@'127.0.0.1', 'qv_chars'@'localhost', 'qv_wrong'@'127.0.0.1', 'qv_wrong'@'localhost';
GRANT SELECT ON shop.* TO 'qv_limited'@'127.0.0.1', 'qv_limited'@'localhost';
-- Empties caching_sha2_password's cache: each account's first login is a
-- full authentication.
FLUSH PRIVILEGES;
