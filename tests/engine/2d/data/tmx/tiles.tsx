<?xml version="1.0" encoding="UTF-8"?>
<tileset name="tiles" firstgid="99" tilewidth="8" tileheight="8">
 <image source="tiles.png" width="32" height="16"/>
 <tile id="2"><properties><property name="kind" value="wall"/></properties></tile>
</tileset>
