// Contents list of a local help page: one link per section heading, placed under the title.
(function () {
  "use strict";
  function build() {
    var headings = document.querySelectorAll("h2");
    if (headings.length === 0) return;
    var list = document.createElement("ul");
    list.className = "contents";
    for (var i = 0; i < headings.length; ++i) {
      var h = headings[i];
      if (!h.id) h.id = "section-" + (i + 1);
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.href = "#" + h.id;
      link.textContent = h.textContent;
      item.appendChild(link);
      list.appendChild(item);
    }
    var title = document.querySelector("h1");
    if (title && title.parentNode) title.parentNode.insertBefore(list, title.nextSibling);
    else document.body.insertBefore(list, document.body.firstChild);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", build);
  else build();
})();
