-- Kestrin's sample school database: one class, its quizzes and tests, and the scores.
-- Load it into an empty database, for example:
--   mariadb -e 'CREATE DATABASE school' && mariadb school < samples/school.sql
-- One statement per line or block, each ending in a semicolon at the end of a line.

CREATE TABLE student (
  student_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  name VARCHAR(20) NOT NULL,
  sex ENUM('F','M') NOT NULL,
  PRIMARY KEY (student_id)
) DEFAULT CHARSET=utf8mb4;

-- category: T for a test, Q for a quiz.
CREATE TABLE grade_event (
  date DATE NOT NULL,
  category ENUM('T','Q') NOT NULL,
  event_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (event_id)
) DEFAULT CHARSET=utf8mb4;

-- A NULL score: the student sat the event but the paper was not marked.
CREATE TABLE score (
  student_id INT UNSIGNED NOT NULL,
  event_id INT UNSIGNED NOT NULL,
  score INT NULL,
  PRIMARY KEY (event_id, student_id),
  INDEX (student_id)
) DEFAULT CHARSET=utf8mb4;

INSERT INTO student (student_id, name, sex) VALUES
  (1, 'Amelia Hartley', 'F'), (2, 'Bruno Castellanos', 'M'), (3, 'Chiara Novak', 'F'),
  (4, 'Dmitri Olsen', 'M'), (5, 'Elif Sandoval', 'F'), (6, 'Farah Quist', 'F'),
  (7, 'Gideon Marsh', 'M'), (8, 'Hana Kowalczyk', 'F'), (9, 'Ivo Petrov', 'M'),
  (10, 'Jonah Whitfield', 'M'), (11, 'Kalinda Reyes', 'F'), (12, 'Lars Ambrose', 'M'),
  (13, 'Mireille Dubois', 'F'), (14, 'Nikhil Varga', 'M'), (15, 'Odette Lindqvist', 'F'),
  (16, 'Pavel Horvath', 'M'), (17, 'Quinn Adeyemi', 'F'), (18, 'Rosalind Achterberg', 'F'),
  (19, 'Soren Makinen', 'M'), (20, 'Talia Brennan', 'F'), (21, 'Umar Haddad', 'M'),
  (22, 'Vera Kaplan', 'F'), (23, 'Wendell Ostrova', 'M'), (24, 'Ximena Duarte', 'F'),
  (25, 'Yusuf Demir', 'M'), (26, 'Zora Elling', 'F'), (27, 'Anton Bergqvist', 'M'),
  (28, 'Beatriz Monteiro', 'F'), (29, 'Casimir Lund', 'M'), (30, 'Delphine Arnaud', 'F');

INSERT INTO grade_event (date, category, event_id) VALUES
  ('2008-09-03', 'Q', 1), ('2008-09-06', 'Q', 2), ('2008-09-09', 'T', 3),
  ('2008-09-16', 'Q', 4), ('2008-09-23', 'T', 5), ('2008-10-01', 'T', 6);

-- Quizzes are marked out of 20, tests out of 100.
INSERT INTO score (student_id, event_id, score) VALUES
  (1,1,10), (2,1,15), (3,1,19), (4,1,20), (5,1,8), (6,1,10), (7,1,19), (8,1,13),
  (9,1,20), (10,1,17), (11,1,19), (13,1,8), (14,1,11), (15,1,18), (16,1,12), (17,1,9),
  (18,1,10), (19,1,14), (20,1,14), (21,1,16), (22,1,13), (23,1,18), (24,1,11), (25,1,18),
  (26,1,11), (27,1,18), (28,1,18), (29,1,10), (30,1,17);

INSERT INTO score (student_id, event_id, score) VALUES
  (1,2,15), (2,2,15), (3,2,19), (4,2,9), (6,2,17), (7,2,11), (8,2,18), (9,2,20),
  (10,2,10), (11,2,18), (12,2,14), (13,2,11), (14,2,8), (15,2,15), (16,2,8), (17,2,17),
  (18,2,14), (19,2,17), (20,2,10), (21,2,18), (22,2,17), (23,2,19), (24,2,20), (25,2,20),
  (26,2,9), (28,2,16), (29,2,14), (30,2,16);

INSERT INTO score (student_id, event_id, score) VALUES
  (1,3,79), (2,3,55), (3,3,86), (4,3,75), (5,3,61), (6,3,85), (7,3,94), (8,3,60),
  (9,3,94), (10,3,93), (11,3,64), (12,3,85), (13,3,93), (14,3,97), (15,3,85), (16,3,67),
  (17,3,89), (18,3,94), (19,3,66), (20,3,85), (21,3,85), (22,3,86), (23,3,71), (24,3,96),
  (25,3,93), (26,3,62), (27,3,77), (28,3,62), (29,3,91), (30,3,55);

INSERT INTO score (student_id, event_id, score) VALUES
  (1,4,11), (2,4,20), (3,4,15), (4,4,20), (5,4,16), (6,4,18), (7,4,13), (8,4,13),
  (9,4,8), (10,4,16), (11,4,10), (12,4,9), (13,4,14), (14,4,11), (15,4,8), (16,4,15),
  (17,4,10), (19,4,18), (20,4,10), (21,4,12), (22,4,18), (23,4,17), (24,4,15), (25,4,8),
  (26,4,13), (27,4,12), (28,4,18), (29,4,18), (30,4,20);

-- The test of 23 September 2008: students 9 and 22 were absent, 14's paper is unmarked.
INSERT INTO score (student_id, event_id, score) VALUES
  (1,5,78), (2,5,91), (3,5,65), (4,5,88), (5,5,72), (6,5,95), (7,5,59), (8,5,83),
  (10,5,70), (11,5,100), (12,5,67), (13,5,86), (14,5,NULL), (15,5,92), (16,5,74),
  (17,5,81), (18,5,69), (19,5,97), (20,5,76), (21,5,63), (23,5,89), (24,5,84),
  (25,5,57), (26,5,90), (27,5,73), (28,5,99), (29,5,80), (30,5,68);

INSERT INTO score (student_id, event_id, score) VALUES
  (1,6,91), (2,6,88), (4,6,87), (5,6,90), (6,6,96), (7,6,74), (8,6,72), (9,6,55),
  (10,6,85), (11,6,92), (12,6,72), (13,6,99), (14,6,82), (15,6,58), (16,6,81), (17,6,58),
  (18,6,81), (19,6,99), (20,6,87), (21,6,79), (22,6,99), (23,6,65), (24,6,90), (25,6,56),
  (26,6,73), (27,6,90), (28,6,57), (29,6,62);
