-- The container's schemas: two with tables (InnoDB and Aria), one holding
-- only a view (its size is NULL), the agent's account with a password
-- holding ':', '@' and '/', and an anonymous account that may read blog.
CREATE DATABASE shop;
USE shop;
CREATE TABLE shop.products (id INT PRIMARY KEY, name VARCHAR(100), price DECIMAL(10,2), KEY (name)) ENGINE=InnoDB;
INSERT INTO shop.products SELECT seq, CONCAT('product ', seq), seq / 10 FROM seq_1_to_3000;
CREATE TABLE shop.orders (id INT PRIMARY KEY, product INT, quantity INT, placed DATE) ENGINE=InnoDB;
INSERT INTO shop.orders SELECT seq, seq % 3000 + 1, seq % 7 + 1, '2024-01-01' + INTERVAL seq % 365 DAY FROM seq_1_to_8000;
CREATE DATABASE blog;
USE blog;
CREATE TABLE blog.posts (id INT PRIMARY KEY, title VARCHAR(200), body TEXT) ENGINE=InnoDB;
INSERT INTO blog.posts SELECT seq, CONCAT('post ', seq), REPEAT('lorem ipsum ', 40) FROM seq_1_to_400;
CREATE TABLE blog.comments (id INT PRIMARY KEY, post INT, body VARCHAR(500)) ENGINE=Aria;
INSERT INTO blog.comments SELECT seq, seq % 400 + 1, REPEAT('nice ', 20) FROM seq_1_to_1500;
CREATE DATABASE reports;
CREATE VIEW reports.sales AS
  SELECT o.placed, SUM(o.quantity * p.price) AS total FROM shop.orders o JOIN shop.products p ON p.id = o.product GROUP BY o.placed;
CREATE USER 'quorvane'@'localhost' IDENTIFIED BY 'se:cr@t/pw';
CREATE USER 'quorvane'@'127.0.0.1' IDENTIFIED BY 'se:cr@t/pw';
GRANT SELECT ON shop.* TO 'quorvane'@'localhost', 'quorvane'@'127.0.0.1';
GRANT SELECT ON blog.* TO 'quorvane'@'localhost', 'quorvane'@'127.0.0.1';
GRANT SELECT, SHOW VIEW ON reports.* TO 'quorvane'@'localhost', 'quorvane'@'127.0.0.1';
CREATE USER ''@'localhost';
CREATE USER ''@'127.0.0.1';
GRANT SELECT ON blog.* TO ''@'localhost', ''@'127.0.0.1';
-- Settled statistics, so that the sizes stay put while the test compares.
ANALYZE TABLE shop.products, shop.orders, blog.posts, blog.comments;
