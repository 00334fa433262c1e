// A movie that tries to leave the player page: each button of the third row sends the main
// frame or a new window to another address (a page of the book, one of the player's own files,
// a data file). On the fourth row, the first button tells the host the movie still plays and
// the second sends the main frame to the book's page under the name "localhost".
// Cell 0 of the first row is green while the movie runs.
import flash.display.Sprite;
import flash.events.MouseEvent;
import flash.net.URLRequest;

class Navigate extends Sprite {
    static inline var CELL = 80;

    static var TRIES = [
        ["../pages/page.html", "_self"],
        ["../pages/page.html", "_top"],
        ["../pages/page.html", "_blank"],
        ["../pages/page.html", "book"],
        ["../../ruffle/ruffle.js", "_self"],
        ["../data/book.xml", "_self"],
    ];

    static function main() {
        flash.Lib.current.addChild(new Navigate());
    }

    function new() {
        super();
        fill(this, 0, 0, 0x30C040);
        for (i in 0...TRIES.length) {
            var url = TRIES[i][0], target = TRIES[i][1];
            button(i, 2, 0x2060D0, function() flash.Lib.getURL(new URLRequest(url), target));
        }
        button(0, 3, 0xD0A020, function() flash.Lib.fscommand("alive", "yes"));
        // The book's page by the loopback server's other name, from the movie's own address.
        button(1, 3, 0x2060D0, function() {
            var own = flash.Lib.current.loaderInfo.url.split("?")[0];
            var page = StringTools.replace(own, "127.0.0.1", "localhost");
            page = page.substr(0, page.lastIndexOf("/files/")) + "/pages/page.html";
            flash.Lib.getURL(new URLRequest(page), "_self");
        });
    }

    static function fill(s:Sprite, column:Int, row:Int, colour:Int) {
        s.graphics.beginFill(colour);
        s.graphics.drawRect(column * CELL, row * CELL, CELL, CELL);
        s.graphics.endFill();
    }

    function button(column:Int, row:Int, colour:Int, action:Void->Void) {
        var b = new Sprite();
        fill(b, column, row, colour);
        b.buttonMode = true;
        b.addEventListener(MouseEvent.CLICK, function(_) action());
        addChild(b);
    }
}
