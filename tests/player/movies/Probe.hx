// A book's main movie in ActionScript 3 that does what real books do: it loads a picture, a
// text file and an XML file by relative URLs, starts a sound and a video stream beside them,
// answers key presses, sends full-screen commands to its host and opens web links. Each result
// shows as a coloured cell the tests read (see ProbeLayout.h).
import flash.display.Loader;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.KeyboardEvent;
import flash.events.MouseEvent;
import flash.media.Sound;
import flash.net.NetConnection;
import flash.net.NetStream;
import flash.net.URLLoader;
import flash.net.URLRequest;

class Probe extends Sprite {
    static inline var CELL = 80;
    static inline var FAILED = 0xFF0000;

    static function main() {
        flash.Lib.current.addChild(new Probe());
    }

    var keyCell:Sprite;

    function new() {
        super();
        // The picture covers cell 0 once it arrives.
        var picture = new Loader();
        picture.contentLoaderInfo.addEventListener(IOErrorEvent.IO_ERROR, function(_) fill(cell(0), FAILED));
        picture.load(new URLRequest("../pages/picture.png"));
        addChild(picture);

        // Cell 1: the colour a text file beside the movie names, as six hex digits.
        var colourCell = cell(1);
        var text = new URLLoader();
        text.addEventListener(Event.COMPLETE, function(_) fill(colourCell, Std.parseInt("0x" + StringTools.trim(text.data))));
        text.addEventListener(IOErrorEvent.IO_ERROR, function(_) fill(colourCell, FAILED));
        text.load(new URLRequest("colour.txt"));

        // Cell 2: the colour attribute of the first page of an XML file in another folder.
        var xmlCell = cell(2);
        var xml = new URLLoader();
        xml.addEventListener(Event.COMPLETE, function(_) {
            var page = Xml.parse(xml.data).firstElement().elementsNamed("page").next();
            fill(xmlCell, Std.parseInt("0x" + page.get("colour")));
        });
        xml.addEventListener(IOErrorEvent.IO_ERROR, function(_) fill(xmlCell, FAILED));
        xml.load(new URLRequest("../data/book.xml"));

        // Sound and video: only their requests matter here.
        var sound = new Sound();
        sound.addEventListener(IOErrorEvent.IO_ERROR, function(_) {});
        sound.load(new URLRequest("../media/tone.mp3"));
        var connection = new NetConnection();
        connection.connect(null);
        var stream = new NetStream(connection);
        stream.client = {};
        stream.play("../media/clip.flv");

        // Cell 3: yellow after the K key, grey after any other.
        keyCell = cell(3);
        flash.Lib.current.stage.addEventListener(KeyboardEvent.KEY_DOWN, function(e:KeyboardEvent) {
            fill(keyCell, e.keyCode == 75 ? 0xE0C020 : 0x808080);
        });

        // The second row: buttons.
        button(0, 0x2060D0, function() flash.Lib.fscommand("fullscreen", "true"));
        button(1, 0x20A0D0, function() flash.Lib.fscommand("fullscreen", "false"));
        button(2, 0x60D020, function() flash.Lib.getURL(new URLRequest("https://example.com/korvella/blank"), "_blank"));
        button(3, 0x90D020, function() flash.Lib.getURL(new URLRequest("https://example.com/korvella/self")));
    }

    function cell(index:Int):Sprite {
        var s = new Sprite();
        s.x = index * CELL;
        addChild(s);
        return s;
    }

    static function fill(s:Sprite, colour:Int) {
        s.graphics.clear();
        s.graphics.beginFill(colour);
        s.graphics.drawRect(0, 0, CELL, CELL);
        s.graphics.endFill();
    }

    function button(index:Int, colour:Int, action:Void->Void) {
        var b = new Sprite();
        b.x = index * CELL;
        b.y = 2 * CELL;
        fill(b, colour);
        b.buttonMode = true;
        b.addEventListener(MouseEvent.CLICK, function(_) action());
        addChild(b);
    }
}
