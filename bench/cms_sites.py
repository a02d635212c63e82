#!/usr/bin/env python3
"""Builds a sites directory shaped like a shared host's CMS sites.

Usage: cms_sites.py FILES DIR

Makes DIR (which must not exist) holding exactly FILES files in sites of
about 3,333 files each (3 sites for 10^4 files, 300 for 10^6), each laid
out as a PHP CMS lays out its files:

  site042.example/public_html/         index.php, wp-config.php, .htaccess...
      wp-admin/{css,js,images,includes,network,user}/
      wp-includes/{blocks/NAME,js/NAME,css,fonts,...}/
      wp-content/plugins/NAME/{includes,assets/css,assets/js,languages}/
      wp-content/themes/NAME/{template-parts,assets/...}/
      wp-content/uploads/YEAR/MONTH/

so that the first three levels hold 5 directories per site and the deeper
ones up to 48 files each (10^6 files come in 69,300 directories, about 14
files a directory, as on a real host). File sizes follow a skewed spread
from a few hundred bytes to a few megabytes; files are sparse (their apparent size set with
ftruncate), so 10^6 files take inodes and directory blocks but almost no
data blocks, and a walk reads exactly what it reads on a real host. The
layout depends on FILES alone (fixed seed). Prints one line with the counts.
"""
import argparse
import os
import random

from sparse import sparse_file

FILES_PER_SITE = 3333
PER_DIR = 24  # files per directory below the third level


def size(rng):
    # Most files are small scripts and styles, a few are images and archives.
    return int(min(rng.lognormvariate(8.0, 1.6), 8 << 20))


class Builder:
    def __init__(self, rng):
        self.rng = rng
        self.files = 0
        self.dirs = 0

    def mkdir(self, path):
        os.mkdir(path)
        self.dirs += 1
        return path

    def touch(self, directory, name):
        sparse_file(os.path.join(directory, name), size(self.rng))
        self.files += 1

    def fill(self, directory, count, stem):
        for i in range(count):
            self.touch(directory, f"{stem}-{i:03d}.php" if i % 4 else f"{stem}-{i:03d}.js")

    def leaves(self, parent, names, count):
        """Spreads count files over one directory per name below parent,
        PER_DIR each, nesting a level deeper when a name needs more."""
        per = max(1, count // len(names))
        left = count
        for n, name in enumerate(names):
            share = left if n == len(names) - 1 else min(per, left)
            left -= share
            d = self.mkdir(os.path.join(parent, name))
            if share <= PER_DIR * 2:
                self.fill(d, share, name)
            else:
                subs = [f"{name}-{k:02d}" for k in range((share + PER_DIR - 1) // PER_DIR)]
                self.leaves(d, subs, share)


def build_site(b, root, index, files):
    site = b.mkdir(os.path.join(root, f"site{index:03d}.example"))
    public = b.mkdir(os.path.join(site, "public_html"))
    top = ["index.php", "wp-config.php", ".htaccess", "wp-login.php", "xmlrpc.php",
           "wp-cron.php", "wp-settings.php", "license.txt", "readme.html", "robots.txt"]
    for name in top:
        b.touch(public, name)
    rest = files - len(top)
    admin, includes = rest * 15 // 100, rest * 25 // 100
    content = rest - admin - includes
    b.leaves(b.mkdir(os.path.join(public, "wp-admin")),
             ["css", "js", "images", "includes", "network", "user"], admin)
    b.leaves(b.mkdir(os.path.join(public, "wp-includes")),
             ["blocks", "js", "css", "fonts", "rest-api", "widgets", "html-api"], includes)
    wp_content = b.mkdir(os.path.join(public, "wp-content"))
    plugins = b.mkdir(os.path.join(wp_content, "plugins"))
    themes = b.mkdir(os.path.join(wp_content, "themes"))
    uploads = b.mkdir(os.path.join(wp_content, "uploads"))
    plugin_files, theme_files = content * 55 // 100, content * 15 // 100
    upload_files = content - plugin_files - theme_files
    for p, share in enumerate(split(plugin_files, 12)):
        b.leaves(b.mkdir(os.path.join(plugins, f"plugin-{p:02d}")),
                 ["includes", "assets", "languages", "vendor"], share)
    for t, share in enumerate(split(theme_files, 3)):
        b.leaves(b.mkdir(os.path.join(themes, f"theme-{t}")),
                 ["template-parts", "assets", "inc"], share)
    months = [f"{2019 + m // 12}/{m % 12 + 1:02d}" for m in range(72)]
    for m, share in zip(months, split(upload_files, len(months))):
        year, month = m.split("/")
        y = os.path.join(uploads, year)
        if not os.path.isdir(y):
            b.mkdir(y)
        b.fill(b.mkdir(os.path.join(y, month)), share, "image")


def split(total, parts):
    base, extra = divmod(total, parts)
    return [base + (1 if i < extra else 0) for i in range(parts)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", type=int, help="how many files in all")
    parser.add_argument("root", help="the sites directory to make (must not exist)")
    args = parser.parse_args()
    total, root = args.files, args.root
    sites = max(1, round(total / FILES_PER_SITE))
    b = Builder(random.Random(total))
    os.mkdir(root)
    for i, files in enumerate(split(total, sites)):
        build_site(b, root, i, files)
    print(f"{root}: {b.files} files in {b.dirs} directories, {sites} sites")


if __name__ == "__main__":
    main()
